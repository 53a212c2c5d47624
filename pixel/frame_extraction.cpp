// One frame of pixel data as a FrameBuffer: native frames straight from the file buffer
// (DICOM PS3.5 8.1.1), encapsulated ones through a codec (PS3.5 A.4).
#include <new>

#include "pixel/builtin_codecs.h"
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

    const BuiltInCodec codec = builtInCodecForFrame(file, fragments);
    if (codec != BuiltInCodec::none) {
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
        // Uncompressed and deflated frames keep the file's own planar configuration.
        const bool planar = (codec == BuiltInCodec::uncompressed || codec == BuiltInCodec::deflate) &&
                            description.planarConfiguration != 0;
        return convertFrameData(file, description, decoded.data(), false, planar, pixelCount, frame);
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

// A JPEG 2000 frame decoded from its lowest resolution level that is still at least
// minWidth x minHeight; false when no level below full size qualifies or decoding fails.
bool extractReducedJpeg2000(const DicomFile& file, const ImageDescription& description,
                            const std::vector<FragmentRef>& fragments, int32_t minWidth, int32_t minHeight,
                            FrameBuffer& frame) {
    int32_t discard = 0;
    while (discard < 32 && ((description.columns - 1) >> (discard + 1)) + 1 >= minWidth &&
           ((description.rows - 1) >> (discard + 1)) + 1 >= minHeight) {
        ++discard;
    }
    if (discard == 0) return false;
    std::vector<uint8_t> compressed;
    if (!gatherFrameBytes(file, fragments, compressed)) return false;
    const int32_t cellBytes = sampleCellBytes(description.bitsAllocated);
    if (cellBytes < 1 || cellBytes > 4 || (description.samplesPerPixel != 1 && description.samplesPerPixel != 3)) {
        return false;
    }
    // Streams with fewer decomposition levels than asked for are tried at the next level up.
    for (; discard > 0; --discard) {
        std::vector<uint8_t> decoded;
        int32_t rows = 0;
        int32_t columns = 0;
        if (!decodeJpeg2000Reduced(compressed.data(), compressed.size(), description.bitsAllocated, description.rows,
                                   description.columns, description.samplesPerPixel, discard, decoded, rows,
                                   columns) ||
            rows <= 0 || columns <= 0) {
            continue;
        }
        ImageDescription reduced = description;
        reduced.rows = rows;
        reduced.columns = columns;
        const uint64_t pixelCount = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns);
        uint64_t needed = 0;
        if (!frameByteCount(cellBytes, description.samplesPerPixel, pixelCount, needed) || decoded.size() < needed) {
            return false;
        }
        frame.width = columns;
        frame.height = rows;
        return convertFrameData(file, reduced, decoded.data(), false, false, pixelCount, frame);
    }
    return false;
}

}  // namespace

bool extractReducedFrame(const DicomFile& file, const ImageDescription& description, const FrameFragmentIndex& index,
                         int32_t frameNumber, int32_t minWidth, int32_t minHeight, FrameBuffer& frame) {
    try {
        if (description.isEncapsulated && description.pixelData != nullptr && description.rows > 0 &&
            description.columns > 0 && frameNumber >= 0 && static_cast<uint64_t>(frameNumber) < index.size()) {
            const std::vector<FragmentRef>& fragments = index[static_cast<size_t>(frameNumber)];
            if (builtInCodecForFrame(file, fragments) == BuiltInCodec::jpeg2000) {
                FrameBuffer reduced;
                if (extractReducedJpeg2000(file, description, fragments, minWidth, minHeight, reduced)) {
                    frame = std::move(reduced);
                    return true;
                }
            }
        }
    } catch (...) {
        // Fall through to the full-size decode.
    }
    return extractFrame(file, description, index, frameNumber, frame);
}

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
