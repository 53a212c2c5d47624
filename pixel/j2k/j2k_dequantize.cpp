// Dequantisation (ISO/IEC 15444-1, E.1.1.2): reversible values are the halved half-units,
// irreversible ones the mid-point reconstruction scaled by the band's step.
#include "pixel/j2k/j2k_dequantize.h"

#include <cstddef>

#include <algorithm>
#include <bit>

#include "pixel/j2k/j2k_simd.h"

namespace velmora {
namespace {

// One row each: halved half-units as integers (with the OR of their magnitudes' bits), as
// floats, or scaled by the step.
[[gnu::always_inline]] inline uint32_t halveRow(const int32_t* source, int32_t* target, int32_t width) {
    uint32_t bits = 0;
    for (int32_t x = 0; x < width; ++x) {
        const int32_t value = source[x] / 2;
        target[x] = value;
        bits |= static_cast<uint32_t>(value ^ (value >> 31));
    }
    return bits;
}
[[gnu::always_inline]] inline void halveRow(const int32_t* source, float* target, int32_t width) {
    for (int32_t x = 0; x < width; ++x) target[x] = static_cast<float>(source[x] / 2);
}
[[gnu::always_inline]] inline void scaleRow(const int32_t* source, float* target, int32_t width, float scale) {
    for (int32_t x = 0; x < width; ++x) target[x] = static_cast<float>(source[x]) * scale;
}

#if VELMORA_J2K_AVX2
VELMORA_J2K_TARGET_AVX2 uint32_t halveRowAvx2(const int32_t* source, int32_t* target, int32_t width) {
    return halveRow(source, target, width);
}
VELMORA_J2K_TARGET_AVX2 void halveRowAvx2(const int32_t* source, float* target, int32_t width) {
    halveRow(source, target, width);
}
VELMORA_J2K_TARGET_AVX2 void scaleRowAvx2(const int32_t* source, float* target, int32_t width, float scale) {
    scaleRow(source, target, width, scale);
}
#endif

uint32_t halveRowOf(const int32_t* source, int32_t* target, int32_t width) {
#if VELMORA_J2K_AVX2
    if (j2kUseAvx2()) return halveRowAvx2(source, target, width);
#endif
    return halveRow(source, target, width);
}
void halveRowOf(const int32_t* source, float* target, int32_t width) {
#if VELMORA_J2K_AVX2
    if (j2kUseAvx2()) return halveRowAvx2(source, target, width);
#endif
    halveRow(source, target, width);
}
void scaleRowOf(const int32_t* source, float* target, int32_t width, float scale) {
#if VELMORA_J2K_AVX2
    if (j2kUseAvx2()) return scaleRowAvx2(source, target, width, scale);
#endif
    scaleRow(source, target, width, scale);
}

}  // namespace

void storeCodeBlock(J2kBand& band, const J2kCodeBlock& block, bool reversible, const std::vector<int32_t>& values) {
    const int32_t width = block.x1 - block.x0;
    const int32_t height = block.y1 - block.y0;
    const float scale = 0.5f * band.stepSize;
    if (band.integerCoefficients != nullptr) {
        // Magnitudes are gathered as bit patterns (an OR of each value's one's complement
        // magnitude), which vectorises; the result bounds the largest from above.
        uint32_t bits = 0;
        for (int32_t y = 0; y < height; ++y) {
            const int32_t* source = values.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
            int32_t* target = band.integerCoefficients + static_cast<size_t>(block.y0 - band.y0 + y) * band.stride +
                              static_cast<size_t>(block.x0 - band.x0);
            bits |= halveRowOf(source, target, width);
        }
        // bits covers |value| - 1 of the negative values and |value| of the others.
        const uint32_t bound = bits == 0 ? 0 : uint32_t{1} << std::bit_width(bits);
        band.largest = std::max(band.largest, bound);
        return;
    }
    for (int32_t y = 0; y < height; ++y) {
        const int32_t* source = values.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        float* target = band.coefficients + static_cast<size_t>(block.y0 - band.y0 + y) * band.stride +
                        static_cast<size_t>(block.x0 - band.x0);
        if (reversible)
            halveRowOf(source, target, width);
        else
            scaleRowOf(source, target, width, scale);
    }
}

}  // namespace velmora
