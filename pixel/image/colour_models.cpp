// Colour frames: three-sample RGB and YBR_FULL (DICOM PS3.3 C.7.6.3.1.2) of 8, 16 and 32 bits
// per sample, and palette colour through lookup tables (C.7.6.3.1.5/6, C.7.9.2).
#include "pixel/image/colour_models.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/byte_order.h"
#include "base/checked_alloc.h"
#include "pixel/image/palette_tables.h"

namespace velmora {
namespace {

// ITU-R BT.601 full-range YCbCr to RGB (DICOM PS3.3 C.7.6.3.1.2, YBR_FULL), rounded and limited.
uint8_t ybrChannel(double value) noexcept {
    if (!(value > 0.0)) return 0;
    if (value > 255.0) value = 255.0;
    return static_cast<uint8_t>(value);
}

}  // namespace

namespace {

// Pixels first .. first + count - 1 of threeSampleColour, into rgb (the first one's bytes).
void threeSampleRun(bool ybrFull, const uint8_t* data, uint64_t pixelCount, bool planar, uint64_t first,
                    uint64_t count, uint8_t* rgb) noexcept {
    for (uint64_t i = first; i < first + count; ++i) {
        uint8_t c0, c1, c2;
        if (planar) {
            c0 = data[i];
            c1 = data[pixelCount + i];
            c2 = data[2 * pixelCount + i];
        } else {
            c0 = data[3 * i];
            c1 = data[3 * i + 1];
            c2 = data[3 * i + 2];
        }
        uint8_t* out = rgb + 3 * (i - first);
        if (ybrFull) {
            const double y = c0;
            const double cb = c1;
            const double cr = c2;
            out[0] = ybrChannel(y + 1.402 * (cr - 128.0) + 0.5);
            out[1] = ybrChannel(y - 0.344136 * (cb - 128.0) - 0.714136 * (cr - 128.0) + 0.5);
            out[2] = ybrChannel(y + 1.772 * (cb - 128.0) + 0.5);
        } else {
            out[0] = c0;
            out[1] = c1;
            out[2] = c2;
        }
    }
}

}  // namespace

bool threeSampleColour(const ImageDescription& description, const uint8_t* data, uint64_t pixelCount, bool planar,
                       std::vector<uint8_t>& rgb) noexcept {
    const bool ybrFull = description.photometricInterpretation == "YBR_FULL";
    const auto run = [&](uint64_t first, size_t n, uint8_t* out) {
        threeSampleRun(ybrFull, data, pixelCount, planar, first / 3, n / 3, out);
    };
    return writeInBlocks(rgb, pixelCount * 3, run, 3);
}

namespace {

// Stored samples of 16- or 32-bit colour cells mapped linearly from 0 .. 2^rangeBits - 1 onto
// 0 .. 255, rounded; values beyond the range give 255.
struct DeepRange {
    int32_t rangeBits = 16;
    uint32_t maximum = 65535;
    double scale = 255.0 / 65535.0;  // 255 / maximum
};

DeepRange deepRange(const ImageDescription& description, int32_t cellBits) noexcept {
    DeepRange range;
    range.rangeBits = description.bitsStored >= 1 && description.bitsStored <= cellBits ? description.bitsStored
                                                                                         : cellBits;
    range.maximum = static_cast<uint32_t>((uint64_t{1} << range.rangeBits) - 1);
    range.scale = 255.0 / static_cast<double>(range.maximum);
    return range;
}

// floor(v x 255 / maximum + 1/2) through the rounded reciprocal: v x 255 / maximum never lies on
// a half (maximum and 255 are odd), and lies at least 1 / (2 maximum) >= 2^-33 from one, far more
// than the reciprocal's error of about 2^-45, so the result equals exact integer rounding.
// Values at or beyond the maximum give 255 (maximum x scale + 1/2 lies in 255 .. 256). Written
// without branches, and through int32 for 2-byte cells, so that the loops vectorise.
template <int CellBytes>
inline uint8_t mapDeep(uint32_t value, const DeepRange& range) noexcept {
    const uint32_t limited = value < range.maximum ? value : range.maximum;
    double x = 0.0;
    if constexpr (CellBytes == 2) {
        x = static_cast<double>(static_cast<int32_t>(limited));
    } else {
        x = static_cast<double>(limited);
    }
    return static_cast<uint8_t>(static_cast<int32_t>(x * range.scale + 0.5));
}

template <int CellBytes, bool BigEndian>
inline uint32_t readCell(const uint8_t* data, uint64_t index) noexcept {
    if constexpr (CellBytes == 2) return readU16(data + 2 * index, BigEndian);
    return readU32(data + 4 * index, BigEndian);
}

// The frame's own cells: little endian, whatever the file's byte order.
template <int CellBytes>
inline void writeCell(uint8_t* cells, uint64_t index, uint32_t value) noexcept {
    uint8_t* p = cells + CellBytes * index;
    for (int b = 0; b < CellBytes; ++b) p[b] = static_cast<uint8_t>(value >> (8 * b));
}

// Samples are handled in blocks through local arrays, so that the loops have a fixed trip count
// and the byte stores alias nothing the compiler has to reload (which lets it vectorise them).
constexpr uint64_t kBlock = 16;

// RGB, kBlock pixels at a time: their samples gathered in output order (from one cell array, or
// from the three planes), mapped, then copied out with the cells. FullBlock gives the loops a
// fixed trip count (which lets them vectorise); the short last block passes its own count.
template <int CellBytes, bool BigEndian, bool WriteCells, bool FullBlock>
void deepRgbBlock(const uint8_t* data, uint64_t pixelCount, bool planar, uint64_t first, uint64_t count,
                  const DeepRange& range, uint8_t* rgb, uint8_t* cells) noexcept {
    constexpr uint64_t kSamples = 3 * kBlock;
    const uint64_t n = FullBlock ? kBlock : count;
    uint32_t values[kSamples];
    if (planar) {
        for (uint64_t j = 0; j < n; ++j) {
            for (uint64_t c = 0; c < 3; ++c) {
                values[3 * j + c] = readCell<CellBytes, BigEndian>(data, c * pixelCount + first + j);
            }
        }
    } else {
        for (uint64_t j = 0; j < 3 * n; ++j) values[j] = readCell<CellBytes, BigEndian>(data, 3 * first + j);
    }
    uint8_t shown[kSamples];
    for (uint64_t j = 0; j < 3 * n; ++j) shown[j] = mapDeep<CellBytes>(values[j], range);
    std::memcpy(rgb + 3 * first, shown, static_cast<size_t>(3 * n));
    if constexpr (WriteCells) {
        uint8_t local[kSamples * CellBytes];
        for (uint64_t j = 0; j < 3 * n; ++j) writeCell<CellBytes>(local, j, values[j]);
        std::memcpy(cells + 3 * first * CellBytes, local, static_cast<size_t>(3 * n * CellBytes));
    }
}

template <int CellBytes, bool BigEndian, bool WriteCells>
void deepRgb(const uint8_t* data, uint64_t pixelCount, bool planar, const DeepRange& range, uint8_t* rgb,
             uint8_t* cells) noexcept {
    uint64_t first = 0;
    for (; first + kBlock <= pixelCount; first += kBlock) {
        deepRgbBlock<CellBytes, BigEndian, WriteCells, true>(data, pixelCount, planar, first, kBlock, range, rgb,
                                                            cells);
    }
    if (first < pixelCount) {
        deepRgbBlock<CellBytes, BigEndian, WriteCells, false>(data, pixelCount, planar, first, pixelCount - first,
                                                             range, rgb, cells);
    }
}

// Limited to 0 .. 255 and truncated; without branches, so that the block loop vectorises.
inline uint8_t deepYbrChannel(double value) noexcept {
    const double limited = std::min(std::max(value, 0.0), 255.0);
    return static_cast<uint8_t>(static_cast<int32_t>(limited));
}

// YBR_FULL at full precision: the 8-bit equations with the chroma offset 2^(rangeBits - 1),
// then the result scaled onto 0 .. 255 as RGB samples are.
template <int CellBytes, bool BigEndian, bool WriteCells>
void deepYbrFull(const uint8_t* data, uint64_t pixelCount, bool planar, const DeepRange& range, uint8_t* rgb,
                 uint8_t* cells) noexcept {
    const double half = static_cast<double>(uint64_t{1} << (range.rangeBits - 1));
    const double scale = range.scale;
    const uint64_t step = planar ? 1 : 3;
    const uint64_t plane = planar ? pixelCount : 1;
    for (uint64_t first = 0; first < pixelCount; first += kBlock) {
        const uint64_t n = pixelCount - first < kBlock ? pixelCount - first : kBlock;
        // A short last block computes zeros past its end: the arithmetic keeps a fixed trip count.
        double y[kBlock] = {}, cb[kBlock] = {}, cr[kBlock] = {};
        for (uint64_t j = 0; j < n; ++j) {
            const uint64_t i = first + j;
            const uint32_t c[3] = {readCell<CellBytes, BigEndian>(data, i * step),
                                   readCell<CellBytes, BigEndian>(data, i * step + plane),
                                   readCell<CellBytes, BigEndian>(data, i * step + 2 * plane)};
            if constexpr (WriteCells) {
                for (uint64_t k = 0; k < 3; ++k) writeCell<CellBytes>(cells, 3 * i + k, c[k]);
            }
            y[j] = c[0];
            cb[j] = static_cast<double>(c[1]) - half;
            cr[j] = static_cast<double>(c[2]) - half;
        }
        uint8_t red[kBlock], green[kBlock], blue[kBlock];
        for (uint64_t j = 0; j < kBlock; ++j) {
            red[j] = deepYbrChannel((y[j] + 1.402 * cr[j]) * scale + 0.5);
            green[j] = deepYbrChannel((y[j] - 0.344136 * cb[j] - 0.714136 * cr[j]) * scale + 0.5);
            blue[j] = deepYbrChannel((y[j] + 1.772 * cb[j]) * scale + 0.5);
        }
        uint8_t* out = rgb + 3 * first;
        for (uint64_t j = 0; j < n; ++j) {
            out[3 * j] = red[j];
            out[3 * j + 1] = green[j];
            out[3 * j + 2] = blue[j];
        }
    }
}

template <int CellBytes, bool BigEndian, bool WriteCells>
void deepColourOf(bool ybrFull, const uint8_t* data, uint64_t pixelCount, bool planar, const DeepRange& range,
                  uint8_t* rgb, uint8_t* cells) noexcept {
    if (ybrFull) {
        deepYbrFull<CellBytes, BigEndian, WriteCells>(data, pixelCount, planar, range, rgb, cells);
    } else {
        deepRgb<CellBytes, BigEndian, WriteCells>(data, pixelCount, planar, range, rgb, cells);
    }
}

template <int CellBytes>
void deepColourCells(bool ybrFull, const uint8_t* data, bool bigEndian, uint64_t pixelCount, bool planar,
                     const DeepRange& range, uint8_t* rgb, uint8_t* cells) noexcept {
    if (bigEndian) {
        deepColourOf<CellBytes, true, true>(ybrFull, data, pixelCount, planar, range, rgb, cells);
    } else if (planar) {
        deepColourOf<CellBytes, false, true>(ybrFull, data, pixelCount, planar, range, rgb, cells);
    } else {
        deepColourOf<CellBytes, false, false>(ybrFull, data, pixelCount, planar, range, rgb, cells);
    }
}

}  // namespace

bool deepThreeSampleColour(const ImageDescription& description, const uint8_t* data, bool bigEndian,
                           uint64_t pixelCount, bool planar, FrameBuffer& frame, std::vector<uint8_t>* owned) {
    const int32_t cellBytes = sampleCellBytes(description.bitsAllocated);
    if (cellBytes != 2 && cellBytes != 4) return false;
    const DeepRange range = deepRange(description, cellBytes * 8);
    const uint64_t cellCount = pixelCount * 3 * static_cast<uint64_t>(cellBytes);
    // Little endian interleaved data already is the cells: they are copied (or taken over) as a
    // whole instead of written sample by sample.
    const bool asIs = !bigEndian && !planar;
    if (!resizeChecked(frame.rgb, pixelCount * 3)) return false;
    if (asIs) {
        if (owned != nullptr && owned->data() == data && owned->size() >= cellCount) {
            // Swapped, not moved: the owner keeps the old buffer's room for its next frame.
            owned->resize(static_cast<size_t>(cellCount));
            frame.colourCells.swap(*owned);
        } else {
            if (!assignChecked(frame.colourCells, data, data + cellCount)) {
                frame.rgb.clear();
                return false;
            }
        }
    } else if (!resizeChecked(frame.colourCells, cellCount)) {
        frame.rgb.clear();
        return false;
    }
    frame.isColour = true;
    frame.colourCellBytes = cellBytes;
    const bool ybrFull = description.photometricInterpretation == "YBR_FULL";
    uint8_t* rgb = frame.rgb.data();
    uint8_t* cells = frame.colourCells.data();
    // The cells were taken over or copied above; conversion reads them where they now are.
    const uint8_t* source = asIs ? cells : data;
    if (cellBytes == 2) {
        deepColourCells<2>(ybrFull, source, bigEndian, pixelCount, planar, range, rgb, cells);
    } else {
        deepColourCells<4>(ybrFull, source, bigEndian, pixelCount, planar, range, rgb, cells);
    }
    return true;
}

bool storedColourSample(const FrameBuffer& frame, uint64_t index, uint32_t& value) noexcept {
    const int32_t cellBytes = frame.colourCellBytes;
    if (cellBytes != 2 && cellBytes != 4) return false;
    if (index >= frame.colourCells.size() / static_cast<uint64_t>(cellBytes)) return false;
    const uint8_t* cell = frame.colourCells.data() + index * static_cast<uint64_t>(cellBytes);
    value = cellBytes == 2 ? readU16(cell, false) : readU32(cell, false);
    return true;
}

bool paletteColour(const DicomFile& file, const ImageDescription& description, const SampleSource& source,
                   uint64_t pixelCount, FrameBuffer& frame) {
    // The tables are expanded once per file with the description; a description made otherwise
    // has them read here.
    PaletteTables read;
    const PaletteTables* tables = &description.palette;
    if (!tables->present) {
        if (!readPaletteTables(file, read)) return false;
        tables = &read;
    }
    for (int c = 0; c < 3; ++c) {
        if (tables->channels[c].entries.empty()) return false;
    }
    const bool written = writeInBlocks(
        frame.rgb, pixelCount * 3,
        [&](uint64_t firstByte, size_t n, uint8_t* rgb) {
            const uint64_t first = firstByte / 3;
            const uint64_t count = n / 3;
            for (int c = 0; c < 3; ++c) {
                const PaletteChannel& channel = tables->channels[c];
                const uint8_t* entries = channel.entries.data();
                const int64_t last = static_cast<int64_t>(channel.entries.size()) - 1;
                const int64_t firstMapped = channel.firstMapped;
                for (uint64_t i = 0; i < count; ++i) {
                    int64_t index = int64_t{truncateToInt32(readStoredSample(source, first + i))} - firstMapped;
                    if (index > last) index = last;
                    if (index < 0) index = 0;
                    rgb[3 * i + c] = entries[index];
                }
            }
        },
        3);
    frame.isColour = written;
    return written;
}

}  // namespace velmora
