// Encapsulated frames without a built-in codec, through the system image codecs: 8-bit grey
// becomes modality values, colour stays RGB.
#include "pixel/frame/system_codec_frame.h"

#include <utility>

#include "base/checked_alloc.h"
#include "pixel/codec/codec_dispatch.h"
#include "pixel/image/sample_conversion.h"
#include "pixel/system/system_codec.h"

namespace velmora {

bool extractWithSystemCodec(const ImageDescription& description, const ModalityTransform& transform,
                            const uint8_t* compressed, uint64_t count, uint64_t pixelCount, FrameBuffer& frame) {
    bool isGrey = false;
    std::vector<uint8_t> decoded;
    if (!decodeFrameWithSystemCodec(compressed, count, description.columns, description.rows, isGrey, decoded)) {
        return false;
    }
    if (decoded.size() < pixelCount * (isGrey ? 1u : 3u)) return false;
    if (isGrey) {
        // The system codecs give 8-bit samples whatever the description says.
        ImageDescription bytes = description;
        bytes.bitsAllocated = 8;
        bytes.bitsStored = 8;
        bytes.pixelRepresentation = 0;
        return rescaleGrey(bytes, transform, decoded.data(), pixelCount, false, frame.samples);
    }
    decoded.resize(static_cast<size_t>(pixelCount * 3));
    frame.rgb = std::move(decoded);
    frame.isColour = true;
    return true;
}


}  // namespace velmora
