// DC level shift (G.1.2), rounding and clamping, written in the frame's byte layout.
#include "pixel/j2k/j2k_output.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "base/checked_alloc.h"
#include "pixel/j2k/j2k_simd.h"

namespace velmora {
namespace {

// Round half to even; values that are not finite or lie outside int32 become 0.
inline int64_t roundSample(float value) {
    if (std::fabs(value) < 4194304.0f) {
        // Adding 1.5 x 2^23 leaves no fraction bits: the addition rounds half to even.
        return static_cast<int64_t>((value + 12582912.0f) - 12582912.0f);
    }
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return 0;
    return static_cast<int64_t>(std::nearbyint(value));
}

inline void putSample(uint8_t* slot, int32_t value, int32_t bytesPerSample) {
    slot[0] = static_cast<uint8_t>(value & 0xFF);
    if (bytesPerSample > 1) slot[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
}

// One row of final values into the frame's layout: step bytes from one pixel to the next.
[[gnu::always_inline]] inline void writeRow(uint8_t* out, const int32_t* values, int32_t count, size_t step, size_t bytes) {
    if (step == 2 && bytes == 2 && std::endian::native == std::endian::little) {
        // Little-endian 16-bit words: the low byte first, as below; this loop vectorises.
        for (int32_t x = 0; x < count; ++x) {
            const auto word = static_cast<uint16_t>(values[x]);
            std::memcpy(out + 2 * static_cast<size_t>(x), &word, sizeof word);
        }
    } else if (step == 2 && bytes == 2) {
        for (int32_t x = 0; x < count; ++x) {
            out[2 * x] = static_cast<uint8_t>(values[x] & 0xFF);
            out[2 * x + 1] = static_cast<uint8_t>((values[x] >> 8) & 0xFF);
        }
    } else if (step == 1) {
        for (int32_t x = 0; x < count; ++x) out[x] = static_cast<uint8_t>(values[x] & 0xFF);
    } else {
        for (int32_t x = 0; x < count; ++x, out += step) {
            const int32_t value = values[x];
            out[0] = static_cast<uint8_t>(value & 0xFF);
            if (bytes > 1) out[1] = static_cast<uint8_t>((value >> 8) & 0xFF);
        }
    }
}

// Rounds, shifts and clamps a row the fast way; nonzero when a value lies outside the fast
// range (or is NaN), and the row must be redone sample by sample.
[[gnu::always_inline]] inline int32_t roundRow(const float* row, int32_t* values, int32_t count, int32_t shift,
                                               int32_t lowest, int32_t highest) {
    int32_t outside = 0;
    for (int32_t x = 0; x < count; ++x) {
        // |value| < 2^22 as an integer compare of its bits, which vectorises.
        const uint32_t bits = std::bit_cast<uint32_t>(row[x]);
        const int32_t inRange = (bits & 0x7FFFFFFFu) < 0x4A800000u ? 1 : 0;
        outside |= inRange ^ 1;
        // Out of range it becomes 0, which keeps the conversion defined.
        const float bounded = std::bit_cast<float>(bits & (0u - static_cast<uint32_t>(inRange)));
        const auto rounded = static_cast<int32_t>((bounded + 12582912.0f) - 12582912.0f);
        const int32_t shifted = rounded + shift;
        values[x] = shifted < lowest ? lowest : (shifted > highest ? highest : shifted);
    }
    return outside;
}

[[gnu::always_inline]] inline void clampRow(const int32_t* row, int32_t* values, int32_t count, int32_t shift,
                                            int32_t lowest, int32_t highest) {
    for (int32_t x = 0; x < count; ++x) {
        const int32_t shifted = row[x] + shift;
        values[x] = shifted < lowest ? lowest : (shifted > highest ? highest : shifted);
    }
}

#if VELMORA_J2K_AVX2
VELMORA_J2K_TARGET_AVX2 int32_t roundRowAvx2(const float* row, int32_t* values, int32_t count, int32_t shift,
                                             int32_t lowest, int32_t highest) {
    return roundRow(row, values, count, shift, lowest, highest);
}
VELMORA_J2K_TARGET_AVX2 void clampRowAvx2(const int32_t* row, int32_t* values, int32_t count, int32_t shift,
                                          int32_t lowest, int32_t highest) {
    clampRow(row, values, count, shift, lowest, highest);
}
VELMORA_J2K_TARGET_AVX2 void writeRowAvx2(uint8_t* out, const int32_t* values, int32_t count, size_t step,
                                          size_t bytes) {
    writeRow(out, values, count, step, bytes);
}
#endif

int32_t roundRowOf(const float* row, int32_t* values, int32_t count, int32_t shift, int32_t lowest, int32_t highest) {
#if VELMORA_J2K_AVX2
    if (j2kUseAvx2()) return roundRowAvx2(row, values, count, shift, lowest, highest);
#endif
    return roundRow(row, values, count, shift, lowest, highest);
}
void clampRowOf(const int32_t* row, int32_t* values, int32_t count, int32_t shift, int32_t lowest, int32_t highest) {
#if VELMORA_J2K_AVX2
    if (j2kUseAvx2()) return clampRowAvx2(row, values, count, shift, lowest, highest);
#endif
    clampRow(row, values, count, shift, lowest, highest);
}
void writeRowOf(uint8_t* out, const int32_t* values, int32_t count, size_t step, size_t bytes) {
#if VELMORA_J2K_AVX2
    if (j2kUseAvx2()) return writeRowAvx2(out, values, count, step, bytes);
#endif
    writeRow(out, values, count, step, bytes);
}

// Where a tile's samples go in the output and the range they are clipped to. Only the part of
// the tile inside the output is written.
struct TileStore {
    int64_t shift = 0, lowest = 0, highest = 0;  // DC level shift and the component's range
    int32_t shift32 = 0, lowest32 = 0, highest32 = 0;
    // Samples within 2^24 and a shift within 2^23 add without overflow in 32 bits.
    bool narrow = false;
    size_t step = 0, bytes = 0;  // bytes from one pixel to the next, and per sample
    size_t componentOffset = 0;
    int32_t x0 = 0, y0 = 0;  // the tile's corner in the output
    int32_t firstX = 0, firstY = 0, lastY = 0, count = 0;
};

TileStore tileStoreOf(const J2kCodestream& codestream, int32_t component, int32_t x0, int32_t y0, int32_t width,
                      int32_t height) {
    const J2kComponentInfo& info = codestream.components[component];
    const int64_t precision = info.precision;
    TileStore store;
    store.shift = info.isSigned ? 0 : int64_t{1} << (precision - 1);
    store.lowest = info.isSigned ? -(int64_t{1} << (precision - 1)) : 0;
    store.highest = info.isSigned ? (int64_t{1} << (precision - 1)) - 1 : (int64_t{1} << precision) - 1;
    store.shift32 = static_cast<int32_t>(store.shift);
    store.lowest32 = static_cast<int32_t>(store.lowest);
    store.highest32 = static_cast<int32_t>(store.highest);
    store.narrow = precision <= 24;
    store.bytes = static_cast<size_t>(codestream.bytesPerSample);
    store.step = static_cast<size_t>(codestream.componentCount) * store.bytes;
    store.componentOffset = static_cast<size_t>(component) * store.bytes;
    store.x0 = x0;
    store.y0 = y0;
    store.firstX = std::max(0, -x0);
    store.firstY = std::max(0, -y0);
    const auto lastX = static_cast<int32_t>(std::min<int64_t>(width, int64_t{codestream.planeWidth} - x0));
    store.lastY = static_cast<int32_t>(std::min<int64_t>(height, int64_t{codestream.planeHeight} - y0));
    store.count = lastX - store.firstX;
    return store;
}

// The row's first sample to write, the output grown through the end of that row first.
uint8_t* outputRow(J2kCodestream& codestream, const TileStore& store, int32_t y) {
    const auto outputY = static_cast<size_t>(store.y0 + y);
    const auto width = static_cast<size_t>(codestream.planeWidth);
    growForWriting(codestream.output, (outputY + 1) * width * store.step);
    const size_t pixel = outputY * width + static_cast<size_t>(store.x0 + store.firstX);
    return codestream.output.data() + pixel * store.step + store.componentOffset;
}

bool outputBytes(const J2kCodestream& codestream, uint64_t& size) {
    const uint64_t pixels = static_cast<uint64_t>(codestream.planeWidth) * static_cast<uint64_t>(codestream.planeHeight);
    const auto components = static_cast<uint64_t>(codestream.componentCount);
    const auto bytes = static_cast<uint64_t>(codestream.bytesPerSample);
    uint64_t samples = 0;
    return bytes != 0 && multiplyChecked(pixels, components, samples) && multiplyChecked(samples, bytes, size);
}

}  // namespace

bool initJ2kOutput(J2kCodestream& codestream) {
    uint64_t size = 0;
    if (!outputBytes(codestream, size)) return false;
    const uint64_t pixels = static_cast<uint64_t>(codestream.planeWidth) * static_cast<uint64_t>(codestream.planeHeight);
    const auto bytes = static_cast<uint64_t>(codestream.bytesPerSample);
    bool allZero = true;
    for (int32_t c = 0; c < codestream.componentCount; ++c)
        allZero = allZero && codestream.components[c].isSigned;
    // When the tile grid covers the image and every tile is there, the tiles write every
    // sample (or the decode fails).
    const J2kCodestream& cs = codestream;
    bool everyTile = !cs.tiles.empty() && cs.tileOriginX <= cs.imageX0 && cs.tileOriginY <= cs.imageY0 &&
                     int64_t{cs.tileOriginX} + int64_t{cs.tilesAcross} * cs.tileWidth >= cs.imageX1 &&
                     int64_t{cs.tileOriginY} + int64_t{cs.tilesDown} * cs.tileHeight >= cs.imageY1;
    for (const J2kTileParams& tile : codestream.tiles) everyTile = everyTile && tile.present;
    if (allZero || everyTile) return reserveForWriting(codestream.output, size);
    if (!resizeChecked(codestream.output, size)) return false;
    uint8_t* out = codestream.output.data();
    for (uint64_t i = 0; i < pixels; ++i)
        for (int32_t c = 0; c < codestream.componentCount; ++c, out += bytes) {
            const J2kComponentInfo& info = codestream.components[c];
            putSample(out, info.isSigned ? 0 : (1 << (info.precision - 1)), codestream.bytesPerSample);
        }
    return true;
}

void finishJ2kOutput(J2kCodestream& codestream) {
    uint64_t size = 0;
    if (outputBytes(codestream, size)) growForWriting(codestream.output, static_cast<size_t>(size));
}

void storeTile(J2kCodestream& codestream, int32_t component, const float* samples, int32_t x0, int32_t y0,
               int32_t width, int32_t height) {
    std::vector<int32_t> values;
    storeTile(codestream, component, samples, x0, y0, width, height, values);
}

void storeTileInteger(J2kCodestream& codestream, int32_t component, const int32_t* samples, int32_t x0, int32_t y0,
                      int32_t width, int32_t height) {
    std::vector<int32_t> values;
    storeTileInteger(codestream, component, samples, x0, y0, width, height, values);
}

void storeTile(J2kCodestream& codestream, int32_t component, const float* samples, int32_t x0, int32_t y0,
               int32_t width, int32_t height, std::vector<int32_t>& values) {
    const TileStore store = tileStoreOf(codestream, component, x0, y0, width, height);
    // Rows whose values all round in the fast range take a loop the compiler vectorises; the
    // range keeps its integer arithmetic far from overflow.
    values.resize(static_cast<size_t>(std::max(0, store.count)));
    for (int32_t y = store.firstY; y < store.lastY; ++y) {
        const float* row = samples + static_cast<size_t>(y) * static_cast<size_t>(width) + store.firstX;
        // Rounded the fast way first; a row with a value outside its range (or NaN, which
        // fails the compare) is redone sample by sample.
        const int32_t outside =
            store.narrow ? roundRowOf(row, values.data(), store.count, store.shift32, store.lowest32, store.highest32)
                         : 1;
        if (outside != 0) {
            for (int32_t x = 0; x < store.count; ++x)
                values[static_cast<size_t>(x)] =
                    static_cast<int32_t>(std::clamp(roundSample(row[x]) + store.shift, store.lowest, store.highest));
        }
        writeRowOf(outputRow(codestream, store, y), values.data(), store.count, store.step, store.bytes);
    }
}

void storeTileInteger(J2kCodestream& codestream, int32_t component, const int32_t* samples, int32_t x0, int32_t y0,
                      int32_t width, int32_t height, std::vector<int32_t>& values) {
    const TileStore store = tileStoreOf(codestream, component, x0, y0, width, height);
    values.resize(static_cast<size_t>(std::max(0, store.count)));
    for (int32_t y = store.firstY; y < store.lastY; ++y) {
        const int32_t* row = samples + static_cast<size_t>(y) * static_cast<size_t>(width) + store.firstX;
        if (store.narrow) {
            clampRowOf(row, values.data(), store.count, store.shift32, store.lowest32, store.highest32);
        } else {
            for (int32_t x = 0; x < store.count; ++x)
                values[static_cast<size_t>(x)] =
                    static_cast<int32_t>(std::clamp(int64_t{row[x]} + store.shift, store.lowest, store.highest));
        }
        writeRowOf(outputRow(codestream, store, y), values.data(), store.count, store.step, store.bytes);
    }
}

}  // namespace velmora
