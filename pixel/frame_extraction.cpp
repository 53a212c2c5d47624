// One frame of pixel data as a FrameBuffer: native frames straight from the file buffer
// (DICOM PS3.5 8.1.1), encapsulated ones through a codec (PS3.5 A.4).
#include <new>

#include "pixel/codec.h"
#include "pixel/colour_models.h"
#include "pixel/frame_alloc.h"
#include "pixel/image_description.h"
#include "pixel/sample_conversion.h"
#include "pixel/sample_source.h"
#include "pixel/system_codec_frame.h"
#include "pixel/transfer_syntaxes.h"

namespace velmora {
namespace {

// Turns frame data laid out as the description says into the frame buffer. The caller has
// checked that the cell size is 1..4, that samplesPerPixel is 1 or 3, and that the data holds
// samplesPerPixel cells for every pixel.
bool convertFrameData(const DicomFile& file, const ImageDescription& description, const uint8_t* data,
                      bool bigEndian, bool planar, uint64_t pixelCount, FrameBuffer& frame) {
    const SampleSource source{&description, data, bigEndian};
    if (description.samplesPerPixel != 1 || description.photometricInterpretation == "PALETTE COLOR") {
        if (description.samplesPerPixel == 1) return paletteColour(file, source, pixelCount, frame);
        // Three-sample colour is shown for 8-bit samples only.
        if (description.samplesPerPixel != 3 || description.bitsAllocated != 8) return false;
        if (!resizeChecked(frame.rgb, pixelCount * 3)) return false;
        frame.isColour = true;
        threeSampleColour(description, data, pixelCount, planar, frame.rgb.data());
        return true;
    }
    return rescaleGrey(description, data, pixelCount, bigEndian, frame.samples);
}

bool extractEncapsulated(const DicomFile& file, const ImageDescription& description, const FrameFragmentIndex& index,
                         int32_t frameNumber, uint64_t pixelCount, FrameBuffer& frame) {
    if (frameNumber < 0 || static_cast<uint64_t>(frameNumber) >= index.size()) return false;
    const std::vector<FragmentRef>& fragments = index[static_cast<size_t>(frameNumber)];

    if (builtInCodecForFrame(file, fragments) != BuiltInCodec::none) {
        std::vector<uint8_t> decoded;
        if (!decodeEncapsulatedFrame(file, description, fragments, decoded)) return false;
        // Codec output is little endian and pixel-interleaved whatever the file says. It is
        // checked to cover the frame so that a short codec result can never be over-read.
        const int32_t cellBytes = sampleCellBytes(description.bitsAllocated);
        if (cellBytes < 1 || cellBytes > 4) return false;
        if (description.samplesPerPixel != 1 && description.samplesPerPixel != 3) return false;
        uint64_t needed = 0;
        if (!frameByteCount(cellBytes, description.samplesPerPixel, pixelCount, needed) || decoded.size() < needed) {
            return false;
        }
        return convertFrameData(file, description, decoded.data(), false, false, pixelCount, frame);
    }
    return extractWithSystemCodec(file, description, fragments, pixelCount, frame);
}

bool extractNative(const DicomFile& file, const ImageDescription& description, int32_t frameNumber,
                   uint64_t pixelCount, FrameBuffer& frame) {
    const int32_t cellBytes = sampleCellBytes(description.bitsAllocated);
    if (cellBytes < 1 || cellBytes > 4) return false;
    if (frameNumber < 0) return false;
    // Any other Samples per Pixel ends in the colour route's failure; deciding it here keeps
    // the size arithmetic below free of zero and negative factors.
    if (description.samplesPerPixel != 1 && description.samplesPerPixel != 3) return false;

    uint64_t frameBytes = 0;
    if (!frameByteCount(cellBytes, description.samplesPerPixel, pixelCount, frameBytes)) return false;
    const DataElement& pixelData = *description.pixelData;
    const uint64_t bufferSize = file.bytes.size();
    if (pixelData.valueOffset > bufferSize) return false;
    uint64_t valueEnd = pixelData.valueOffset + pixelData.length;
    if (valueEnd > bufferSize) valueEnd = bufferSize;
    const uint64_t room = valueEnd - pixelData.valueOffset;
    // (frameNumber + 1) x frameBytes must fit in the value (and the buffer).
    if (static_cast<uint64_t>(frameNumber) + 1 > room / frameBytes) return false;
    const uint64_t start = pixelData.valueOffset + static_cast<uint64_t>(frameNumber) * frameBytes;

    return convertFrameData(file, description, file.bytes.data() + start, file.transferSyntax.bigEndian,
                            description.planarConfiguration != 0, pixelCount, frame);
}

}  // namespace

bool extractFrame(const DicomFile& file, const ImageDescription& description, const FrameFragmentIndex& index,
                  int32_t frameNumber, FrameBuffer& frame) {
    frame.width = 0;
    frame.height = 0;
    frame.isColour = false;
    frame.samples.clear();
    frame.rgb.clear();
    if (description.pixelData == nullptr || description.rows <= 0 || description.columns <= 0) return false;
    frame.width = description.columns;
    frame.height = description.rows;
    const uint64_t pixelCount = static_cast<uint64_t>(description.rows) * static_cast<uint64_t>(description.columns);

    try {
        if (description.isEncapsulated) {
            return extractEncapsulated(file, description, index, frameNumber, pixelCount, frame);
        }
        return extractNative(file, description, frameNumber, pixelCount, frame);
    } catch (...) {
        // A frame or codec buffer that cannot be allocated, or anything else: the frame fails.
        frame.samples.clear();
        frame.rgb.clear();
        return false;
    }
}

}  // namespace velmora
