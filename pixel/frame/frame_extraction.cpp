// One frame of pixel data as a FrameBuffer: native frames straight from the file buffer
// (DICOM PS3.5 8.1.1), encapsulated ones through a codec (PS3.5 A.4).
#include "pixel/frame/frame_extraction.h"

#include <new>

#include "base/checked_alloc.h"
#include "pixel/codec/builtin_codecs.h"
#include "pixel/codec/codec_dispatch.h"
#include "pixel/codec/transfer_syntaxes.h"
#include "pixel/frame/system_codec_frame.h"
#include "pixel/image/bit_unpacking.h"
#include "pixel/image/colour_models.h"
#include "pixel/image/image_description.h"
#include "pixel/image/modality_transform.h"
#include "pixel/image/sample_conversion.h"
#include "pixel/image/sample_source.h"

namespace velmora {
namespace {

// Turns frame data laid out as the description says into the frame buffer. The caller has
// checked that the cell size is 1..4, that samplesPerPixel is 1 or 3, and that the data holds
// samplesPerPixel cells for every pixel.
// `owned`, when given, holds `data` (codec output) and may be taken over as the frame's cells.
bool convertFrameData(const DicomFile& file, const ImageDescription& description, const ModalityTransform& transform,
                      const uint8_t* data, bool bigEndian, bool planar, uint64_t pixelCount, FrameBuffer& frame,
                      std::vector<uint8_t>* owned = nullptr) {
    const SampleSource source{&description, data, bigEndian};
    if (description.samplesPerPixel != 1 || description.photometricInterpretation == "PALETTE COLOR") {
        if (description.samplesPerPixel == 1) return paletteColour(file, description, source, pixelCount, frame);
        if (description.samplesPerPixel != 3) return false;
        if (description.bitsAllocated == 16 || description.bitsAllocated == 32) {
            return deepThreeSampleColour(description, data, bigEndian, pixelCount, planar, frame, owned);
        }
        if (description.bitsAllocated != 8) return false;
        if (!threeSampleColour(description, data, pixelCount, planar, frame.rgb)) return false;
        frame.isColour = true;
        return true;
    }
    if (keepsGreyCells(description, pixelCount)) {
        return keepGreyCells(description, transform, data, pixelCount, bigEndian, owned, frame);
    }
    return rescaleGrey(description, transform, data, pixelCount, bigEndian, frame.samples);
}

// A 1-bit frame from an encapsulated syntax that can carry it (PS3.5 8.2.2 and A.4.2, A.4.4):
// RLE Lossless holds the packed bits, JPEG 2000 a component of one-bit samples.
bool extractEncapsulatedBits(const ImageDescription& description, const ModalityTransform& transform,
                             BuiltInCodec codec, const uint8_t* compressed, uint64_t count, uint64_t pixelCount,
                             FrameBuffer& frame) {
    if (description.samplesPerPixel != 1) return false;
    std::vector<uint8_t> decoded;
    if (codec == BuiltInCodec::rle) {
        if (!decodeRleBits(compressed, count, description.rows, description.columns, decoded) ||
            decoded.size() < packedByteSpan(0, pixelCount)) {
            return false;
        }
        return unpackGreyBits(transform, decoded.data(), 0, pixelCount, frame.samples);
    }
    if (codec != BuiltInCodec::jpeg2000) return false;
    if (!decodeJpeg2000(compressed, count, 8, description.rows, description.columns, 1, decoded) ||
        decoded.size() < pixelCount) {
        return false;
    }
    ImageDescription bytes = description;
    bytes.bitsAllocated = 8;
    bytes.bitsStored = 8;
    bytes.pixelRepresentation = 0;
    return rescaleGrey(bytes, transform, decoded.data(), pixelCount, false, frame.samples);
}

// One encapsulated frame from its fragments' bytes, joined.
bool extractEncapsulatedBytes(const DicomFile& file, const ImageDescription& description,
                              const ModalityTransform& transform, const uint8_t* compressed, uint64_t count,
                              uint64_t pixelCount, FrameBuffer& frame) {
    if (description.sampleFormat != SampleFormat::storedInteger) return false;  // float data is never encapsulated
    const BuiltInCodec codec = builtInCodecForBytes(file, compressed, count);
    if (description.bitsAllocated == 1) {
        return extractEncapsulatedBits(description, transform, codec, compressed, count, pixelCount, frame);
    }
    if (codec == BuiltInCodec::none) {
        return extractWithSystemCodec(description, transform, compressed, count, pixelCount, frame);
    }
    const int32_t cellBytes = sampleCellBytes(description.bitsAllocated);
    if (cellBytes < 1 || cellBytes > 4) return false;
    if (description.samplesPerPixel != 1 && description.samplesPerPixel != 3) return false;
    uint64_t needed = 0;
    if (!frameByteCount(cellBytes, description.samplesPerPixel, pixelCount, needed)) return false;
    // Uncompressed and deflated frames keep the file's own planar configuration.
    const bool planar = (codec == BuiltInCodec::uncompressed || codec == BuiltInCodec::deflate) &&
                        description.planarConfiguration != 0;
    if (codec == BuiltInCodec::uncompressed) {
        // DICOM PS3.5 A.4.11: the fragment is the native frame; it is converted where it lies.
        if (count < needed) return false;
        return convertFrameData(file, description, transform, compressed, false, planar, pixelCount, frame);
    }
    std::vector<uint8_t> decoded;
    if (!decodeCompressedFrame(description, codec, compressed, count, decoded)) return false;
    // Codec output is little endian and pixel-interleaved whatever the file says. It is
    // checked to cover the frame so that a short codec result can never be over-read.
    if (decoded.size() < needed) return false;
    return convertFrameData(file, description, transform, decoded.data(), false, planar, pixelCount, frame,
                            &decoded);
}

bool extractEncapsulated(const DicomFile& file, const ImageDescription& description, const ModalityTransform& transform,
                         const FrameFragmentIndex& index, int32_t frameNumber, uint64_t pixelCount,
                         FrameBuffer& frame) {
    if (frameNumber < 0 || static_cast<uint64_t>(frameNumber) >= index.size()) return false;
    const std::vector<FragmentRef>& fragments = index[static_cast<size_t>(frameNumber)];
    if (fragments.size() == 1) {
        // A frame in one fragment (the common case) is decoded where it lies in the file's buffer.
        const FragmentRef& only = fragments.front();
        if (only.offset > file.bytes.size() || only.length > file.bytes.size() - only.offset) return false;
        return extractEncapsulatedBytes(file, description, transform, file.bytes.data() + only.offset, only.length,
                                        pixelCount, frame);
    }
    std::vector<uint8_t> compressed;
    if (!gatherFrameBytes(file, fragments, compressed)) return false;
    return extractEncapsulatedBytes(file, description, transform, compressed.data(), compressed.size(), pixelCount,
                                    frame);
}

// A native frame from `data`, its first cell at bit `firstBit`; the caller has checked that the
// frame lies inside the data.
bool extractNativeData(const DicomFile& file, const ImageDescription& description, const ModalityTransform& transform,
                       const uint8_t* value, uint64_t firstBit, uint64_t pixelCount, FrameBuffer& frame,
                       std::vector<uint8_t>* owned = nullptr) {
    const bool bigEndian = file.transferSyntax.bigEndian;
    switch (description.sampleFormat) {
        case SampleFormat::float32:
            return floatGrey(value + firstBit / 8, pixelCount, 4, bigEndian, frame.samples);
        case SampleFormat::float64:
            return floatGrey(value + firstBit / 8, pixelCount, 8, bigEndian, frame.samples);
        case SampleFormat::storedInteger:
            break;
    }
    if (description.bitsAllocated == 1) return unpackGreyBits(transform, value, firstBit, pixelCount, frame.samples);
    return convertFrameData(file, description, transform, value + firstBit / 8, bigEndian,
                            description.planarConfiguration != 0, pixelCount, frame, owned);
}

bool extractNative(const DicomFile& file, const ImageDescription& description, const ModalityTransform& transform,
                   int32_t frameNumber, uint64_t pixelCount, FrameBuffer& frame) {
    if (frameNumber < 0) return false;
    // Any other layout (Samples per Pixel, cell size) ends in a failure here, which keeps the
    // size arithmetic below free of zero and negative factors.
    uint64_t frameBits = 0;
    if (!nativeFrameBits(description, frameBits) || frameBits == 0) return false;
    const DataElement& pixelData = *description.pixelData;
    const uint64_t bufferSize = file.bytes.size();
    if (pixelData.valueOffset > bufferSize) return false;
    uint64_t valueEnd = pixelData.valueOffset + pixelData.length;
    if (valueEnd > bufferSize) valueEnd = bufferSize;
    const uint64_t roomBits = (valueEnd - pixelData.valueOffset) * 8;
    // (frameNumber + 1) x frameBits must fit in the value (and the buffer).
    if (static_cast<uint64_t>(frameNumber) + 1 > roomBits / frameBits) return false;
    const uint64_t firstBit = static_cast<uint64_t>(frameNumber) * frameBits;
    const uint8_t* value = file.bytes.data() + pixelData.valueOffset;
    return extractNativeData(file, description, transform, value, firstBit, pixelCount, frame);
}

// A JPEG 2000 frame decoded from its lowest resolution level that is still at least
// minWidth x minHeight; false when no level below full size qualifies or decoding fails.
bool extractReducedJpeg2000(const DicomFile& file, const ImageDescription& description, int32_t frameNumber,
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
        return convertFrameData(file, reduced, frameModalityTransform(file, description, frameNumber), decoded.data(),
                                false, false, pixelCount, frame, &decoded);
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
                if (extractReducedJpeg2000(file, description, frameNumber, fragments, minWidth, minHeight, reduced)) {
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

namespace {

// Empties the frame and sizes it from the description; false when there is nothing to decode.
bool startFrame(const ImageDescription& description, FrameBuffer& frame, uint64_t& pixelCount) {
    frame.width = 0;
    frame.height = 0;
    frame.isColour = false;
    clearFrameSamples(frame);
    if (description.pixelData == nullptr || description.rows <= 0 || description.columns <= 0) return false;
    frame.width = description.columns;
    frame.height = description.rows;
    pixelCount = static_cast<uint64_t>(description.rows) * static_cast<uint64_t>(description.columns);
    return true;
}

}  // namespace

bool extractFrame(const DicomFile& file, const ImageDescription& description, const FrameFragmentIndex& index,
                  int32_t frameNumber, FrameBuffer& frame) {
    uint64_t pixelCount = 0;
    if (!startFrame(description, frame, pixelCount)) return false;
    try {
        const ModalityTransform transform = frameModalityTransform(file, description, frameNumber);
        if (description.isEncapsulated) {
            return extractEncapsulated(file, description, transform, index, frameNumber, pixelCount, frame);
        }
        return extractNative(file, description, transform, frameNumber, pixelCount, frame);
    } catch (...) {
        // A frame or codec buffer that cannot be allocated, or anything else: the frame fails.
        clearFrameSamples(frame);
        return false;
    }
}

bool extractFrameFromBytes(const DicomFile& file, const ImageDescription& description, int32_t frameNumber,
                           const uint8_t* data, uint64_t count, uint64_t firstBit, FrameBuffer& frame,
                           std::vector<uint8_t>* owned) {
    uint64_t pixelCount = 0;
    if (!startFrame(description, frame, pixelCount) || frameNumber < 0 || data == nullptr) return false;
    try {
        const ModalityTransform transform = frameModalityTransform(file, description, frameNumber);
        if (description.isEncapsulated) {
            return extractEncapsulatedBytes(file, description, transform, data, count, pixelCount, frame);
        }
        uint64_t frameBits = 0;
        if (!nativeFrameBits(description, frameBits) || frameBits == 0) return false;
        if (firstBit > count * 8 || frameBits > count * 8 - firstBit) return false;
        return extractNativeData(file, description, transform, data, firstBit, pixelCount, frame, owned);
    } catch (...) {
        clearFrameSamples(frame);
        return false;
    }
}

}  // namespace velmora
