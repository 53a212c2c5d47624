// RLE Lossless (DICOM PS3.5 Annex G) decoder: one segment per byte plane, PackBits-style runs.
//
// Each segment is unpacked with memcpy/memset a piece of the frame at a time, then the pieces of
// the planes are interleaved and appended to the output, each output byte written once (byte
// plane 0 is the most significant byte of a sample).
#include "pixel/rle/rle_decoder.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "base/byte_order.h"
#include "base/checked_alloc.h"
#include "base/contained.h"

namespace velmora {
namespace {

constexpr uint64_t kHeaderBytes = 64;
constexpr uint64_t kMaxSegments = 15;

// Arguments are checked non-negative before they are widened.
uint64_t u64(int32_t value) { return static_cast<uint64_t>(value); }

// A segment unpacked a piece at a time: the run under way is carried from one piece to the next.
struct SegmentCursor {
    const uint8_t* data = nullptr;
    uint64_t position = 0;
    uint64_t end = 0;
    uint64_t literal = 0;  // bytes of a literal run still to copy
    uint64_t repeat = 0;   // copies of repeatByte still to make
    uint8_t repeatByte = 0;
};

// PS3.5 G.3.2: the next `count` bytes of the plane. Runs are cut only at the end of the data or
// of the plane (a run cut by the piece goes on in the next); once the data has ended the rest is
// zero. Returns the bytes the data produced.
uint64_t unpackPiece(SegmentCursor& cursor, uint8_t* out, uint64_t count) {
    uint64_t produced = 0;
    while (produced < count) {
        if (cursor.literal != 0) {
            const uint64_t run = std::min(cursor.literal, count - produced);
            std::memcpy(out + produced, cursor.data + cursor.position, static_cast<size_t>(run));
            cursor.position += run;
            cursor.literal -= run;
            produced += run;
        } else if (cursor.repeat != 0) {
            const uint64_t run = std::min(cursor.repeat, count - produced);
            std::memset(out + produced, cursor.repeatByte, static_cast<size_t>(run));
            cursor.repeat -= run;
            produced += run;
        } else if (cursor.position >= cursor.end) {
            std::memset(out + produced, 0, static_cast<size_t>(count - produced));
            return produced;
        } else {
            const int control = static_cast<int8_t>(cursor.data[cursor.position++]);
            if (control >= 0) {
                cursor.literal = std::min(static_cast<uint64_t>(control) + 1, cursor.end - cursor.position);
            } else if (control != -128) {
                if (cursor.position >= cursor.end) continue;  // a repeat without its byte ends the data
                cursor.repeat = static_cast<uint64_t>(1 - control);
                cursor.repeatByte = cursor.data[cursor.position++];
            }
        }
    }
    return produced;
}

// data[start, end) unpacked into plane[0, pixelCount) in one piece.
uint64_t unpackSegment(const uint8_t* data, uint64_t start, uint64_t end, uint8_t* plane, uint64_t pixelCount) {
    SegmentCursor cursor;
    cursor.data = data;
    cursor.position = start;
    cursor.end = end;
    return unpackPiece(cursor, plane, pixelCount);
}

// planes holds one piece of planeBytes bytes per segment, segment order; the output gets byte plane
// b of sample s of pixel k at (samplesPerPixel * k + s) * bytesPerSample + (bytesPerSample - 1 - b).
void interleave(const uint8_t* planes, uint64_t planeBytes, uint64_t pixelCount, uint64_t samplesPerPixel,
                uint64_t bytesPerSample, uint8_t* out) {
    const uint64_t stride = samplesPerPixel * bytesPerSample;
    if (bytesPerSample == 2 && samplesPerPixel == 1) {
        const uint8_t* high = planes;
        const uint8_t* low = planes + planeBytes;
        for (uint64_t k = 0; k < pixelCount; ++k) {
            out[2 * k] = low[k];
            out[2 * k + 1] = high[k];
        }
        return;
    }
    for (uint64_t segment = 0; segment < stride; ++segment) {
        const uint64_t sample = segment / bytesPerSample;
        const uint64_t bytePlane = segment % bytesPerSample;
        const uint8_t* plane = planes + segment * planeBytes;
        uint8_t* target = out + sample * bytesPerSample + (bytesPerSample - 1 - bytePlane);
        for (uint64_t k = 0; k < pixelCount; ++k) target[k * stride] = plane[k];
    }
}

bool decode(const uint8_t* data, uint64_t count, int32_t rows, int32_t columns, int32_t samplesPerPixel,
            int32_t bytesPerSample, std::vector<uint8_t>& output) {
    if (data == nullptr || count < kHeaderBytes) return false;
    // Negative or empty sample geometry has no segments to hold it.
    if (rows < 0 || columns < 0 || samplesPerPixel < 1 || bytesPerSample < 1) return false;
    const uint64_t segmentCount = u64(samplesPerPixel) * u64(bytesPerSample);
    if (readU32(data, false) != segmentCount || segmentCount > kMaxSegments) return false;

    uint64_t offsets[kMaxSegments + 1] = {};
    for (uint64_t i = 0; i < segmentCount; ++i) offsets[i] = readU32(data + 4 + 4 * i, false);
    offsets[segmentCount] = count;
    for (uint64_t i = 0; i < segmentCount; ++i) {
        const uint64_t start = offsets[i];
        const uint64_t end = offsets[i + 1];
        if (start > count || end > count || end < start) return false;
    }

    const uint64_t pixelCount = u64(rows) * u64(columns);
    uint64_t outputBytes = 0;
    if (!multiplyChecked(pixelCount, segmentCount, outputBytes)) return false;
    if (!reserveForWriting(output, outputBytes)) return false;
    if (pixelCount == 0) return true;
    // The planes are unpacked and interleaved a piece at a time and the pieces appended: a
    // whole-frame plane buffer would double the memory the frame touches, and an output sized
    // first would be zero-filled only to be written again.
    constexpr uint64_t kPiecePixels = 16384;
    const uint64_t pieceBytes = std::min(pixelCount, kPiecePixels);
    const uint64_t stride = segmentCount;  // bytes per pixel
    std::unique_ptr<uint8_t[]> planes(new (std::nothrow) uint8_t[static_cast<size_t>(pieceBytes * segmentCount)]);
    std::unique_ptr<uint8_t[]> piece(stride == 1 ? nullptr
                                                 : new (std::nothrow) uint8_t[static_cast<size_t>(pieceBytes * stride)]);
    if (!planes || (stride != 1 && !piece)) {
        output.clear();
        return false;
    }
    SegmentCursor cursors[kMaxSegments];
    for (uint64_t i = 0; i < segmentCount; ++i) {
        cursors[i].data = data;
        cursors[i].position = offsets[i];
        cursors[i].end = offsets[i + 1];
    }
    for (uint64_t first = 0; first < pixelCount; first += pieceBytes) {
        const uint64_t pixels = std::min(pieceBytes, pixelCount - first);
        for (uint64_t i = 0; i < segmentCount; ++i) unpackPiece(cursors[i], planes.get() + i * pieceBytes, pixels);
        const uint8_t* bytes = planes.get();
        if (stride != 1) {
            interleave(planes.get(), pieceBytes, pixels, u64(samplesPerPixel), u64(bytesPerSample), piece.get());
            bytes = piece.get();
        }
        output.insert(output.end(), bytes, bytes + pixels * stride);  // within the reserved room
    }
    return true;
}

bool decodeBits(const uint8_t* data, uint64_t count, int32_t rows, int32_t columns, std::vector<uint8_t>& packed) {
    if (data == nullptr || count < kHeaderBytes || rows < 0 || columns < 0) return false;
    if (readU32(data, false) != 1) return false;
    const uint64_t start = readU32(data + 4, false);
    if (start > count) return false;
    const uint64_t pixelCount = u64(rows) * u64(columns);
    const uint64_t packedBytes = (pixelCount + 7) / 8;
    if (!resizeChecked(packed, packedBytes)) return false;
    if (pixelCount == 0) return true;
    // Two bytes of a segment unpack to at most 128: a segment too short for a byte per sample is
    // unpacked as packed bits straight away, without a buffer sized from the header alone.
    if (pixelCount > 64 * (count - start)) {
        unpackSegment(data, start, count, packed.data(), packedBytes);
        return true;
    }
    std::vector<uint8_t> bytes;
    if (!resizeChecked(bytes, pixelCount)) return false;
    const uint64_t produced = unpackSegment(data, start, count, bytes.data(), pixelCount);
    // A segment of a byte per sample is told from a packed one by its length alone: a packed one
    // is an eighth as long, give or take its padding byte.
    if (pixelCount > packedBytes + 1 && produced == pixelCount) {
        for (uint64_t k = 0; k < pixelCount; ++k) {
            if (bytes[k] != 0) packed[k / 8] = static_cast<uint8_t>(packed[k / 8] | (1u << (k % 8)));
        }
    } else {
        std::memcpy(packed.data(), bytes.data(), static_cast<size_t>(packedBytes));
    }
    return true;
}

}  // namespace

bool decodeRleBits(const uint8_t* data, uint64_t count, int32_t rows, int32_t columns, std::vector<uint8_t>& packed) {
    packed.clear();
    return decodeContained(packed, [&] { return decodeBits(data, count, rows, columns, packed); });
}

bool decodeRle(const uint8_t* data, uint64_t count, int32_t rows, int32_t columns, int32_t samplesPerPixel,
               int32_t bytesPerSample, std::vector<uint8_t>& output) {
    return decodeContained(output,
                           [&] { return decode(data, count, rows, columns, samplesPerPixel, bytesPerSample, output); });
}

}  // namespace velmora
