// Encapsulated frames (DICOM PS3.5 A.4): joining a frame's fragments and routing them to the
// built-in decoder of the transfer syntax.
#include <limits>
#include <new>
#include <stdexcept>

#include "dicom/inflate.h"
#include "pixel/builtin_codecs.h"
#include "pixel/codec.h"
#include "pixel/transfer_syntaxes.h"

namespace velmora {

bool gatherFrameBytes(const DicomFile& file, const std::vector<FragmentRef>& fragments,
                      std::vector<uint8_t>& frameBytes) {
    frameBytes.clear();
    const uint64_t bufferSize = file.bytes.size();
    uint64_t total = 0;
    for (const FragmentRef& fragment : fragments) {
        if (fragment.offset > bufferSize || fragment.length > bufferSize - fragment.offset) return false;
        // Fragments may repeat, so the sum is bounded only by their count.
        if (fragment.length > std::numeric_limits<uint64_t>::max() - total) return false;
        total += fragment.length;
    }
    if (total > std::numeric_limits<size_t>::max() || total > frameBytes.max_size()) return false;
    try {
        frameBytes.reserve(static_cast<size_t>(total));
    } catch (...) {
        return false;
    }
    for (const FragmentRef& fragment : fragments) {
        const auto first = file.bytes.begin() + static_cast<std::ptrdiff_t>(fragment.offset);
        frameBytes.insert(frameBytes.end(), first, first + static_cast<std::ptrdiff_t>(fragment.length));
    }
    return true;
}

bool decodeEncapsulatedFrame(const DicomFile& file, const ImageDescription& description,
                             const std::vector<FragmentRef>& fragments, std::vector<uint8_t>& output) {
    output.clear();
    std::vector<uint8_t> frameBytes;
    if (!gatherFrameBytes(file, fragments, frameBytes)) return false;
    const uint8_t* data = frameBytes.data();
    const uint64_t count = frameBytes.size();
    try {
        switch (builtInCodecForFrame(file, fragments)) {
            case BuiltInCodec::rle:
                return decodeRle(data, count, description.rows, description.columns, description.samplesPerPixel,
                                 description.bitsAllocated / 8, output);
            case BuiltInCodec::jpeg2000:
                return decodeJpeg2000(data, count, description.bitsAllocated, description.rows, description.columns,
                                      description.samplesPerPixel, output);
            case BuiltInCodec::jpegLs:
                return decodeJpegLs(data, count, description.bitsAllocated, description.rows, description.columns,
                                    description.samplesPerPixel, output);
            case BuiltInCodec::jpegDct:
                return decodeJpegDct(data, count, description.bitsAllocated, description.rows, description.columns,
                                     description.samplesPerPixel, output);
            case BuiltInCodec::uncompressed:
                // DICOM PS3.5 A.4.11: the fragment is the native frame, padded to even length.
                output = std::move(frameBytes);
                return true;
            case BuiltInCodec::deflate:
                // DICOM PS3.5 A.4.13: one raw Deflate stream; the pad byte after its final block
                // is not part of it and is never read.
                return inflateRaw(data, count, output);
            case BuiltInCodec::jpegLossless:
            case BuiltInCodec::none:
                // Callers route only built-in syntaxes here; anything else is tried as JPEG Lossless.
                break;
        }
        return decodeJpegLossless(data, count, description.bitsAllocated, description.rows, description.columns,
                                  description.samplesPerPixel, output);
    } catch (...) {
        // Decoders report failure by their result; this only keeps a stray exception contained.
        output.clear();
        return false;
    }
}

}  // namespace velmora
