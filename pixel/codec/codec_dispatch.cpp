// Encapsulated frames (DICOM PS3.5 A.4): joining a frame's fragments and routing them to the
// built-in decoder of the transfer syntax.
#include <limits>
#include <new>
#include <stdexcept>

#include "base/checked_alloc.h"
#include "dicom/inflate.h"
#include "pixel/codec/builtin_codecs.h"
#include "pixel/codec/codec_dispatch.h"
#include "pixel/codec/transfer_syntaxes.h"

namespace velmora {
namespace {

// A Deflated Image Frame holds one native frame: room for that (and a pad byte) is all it may
// take, so a small stream that would inflate far beyond it fails instead of claiming memory.
bool inflateFrame(const ImageDescription& description, const uint8_t* data, uint64_t count,
                  std::vector<uint8_t>& output) {
    if (description.rows <= 0 || description.columns <= 0 || description.samplesPerPixel <= 0 ||
        description.samplesPerPixel > 4 || description.bitsAllocated <= 0 || description.bitsAllocated > 64) {
        return false;
    }
    const uint64_t cellBytes = (static_cast<uint64_t>(description.bitsAllocated) + 7) / 8;
    const uint64_t frameBytes = static_cast<uint64_t>(description.rows) * static_cast<uint64_t>(description.columns) *
                                static_cast<uint64_t>(description.samplesPerPixel) * cellBytes;
    output.clear();
    if (inflateRawBounded(data, count, frameBytes + 1, output)) return true;
    // What inflated before the failure is no frame; the caller gets none, as from every decoder.
    output.clear();
    return false;
}

}  // namespace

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
    if (!reserveChecked(frameBytes, total)) return false;
    for (const FragmentRef& fragment : fragments) {
        const auto first = file.bytes.begin() + static_cast<std::ptrdiff_t>(fragment.offset);
        frameBytes.insert(frameBytes.end(), first, first + static_cast<std::ptrdiff_t>(fragment.length));
    }
    return true;
}

bool decodeCompressedFrame(const ImageDescription& description, BuiltInCodec codec, const uint8_t* data,
                           uint64_t count, std::vector<uint8_t>& output) {
    output.clear();
    try {
        switch (codec) {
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
                output.assign(data, data + count);
                return true;
            case BuiltInCodec::deflate:
                // DICOM PS3.5 A.4.13: one raw Deflate stream; the pad byte after its final block
                // is not part of it and is never read.
                return inflateFrame(description, data, count, output);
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

bool decodeEncapsulatedFrame(const DicomFile& file, const ImageDescription& description,
                             const std::vector<FragmentRef>& fragments, std::vector<uint8_t>& output) {
    output.clear();
    std::vector<uint8_t> frameBytes;
    if (!gatherFrameBytes(file, fragments, frameBytes)) return false;
    return decodeCompressedFrame(description, builtInCodecForBytes(file, frameBytes.data(), frameBytes.size()),
                                 frameBytes.data(), frameBytes.size(), output);
}

}  // namespace velmora
