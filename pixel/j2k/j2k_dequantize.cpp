// Dequantisation (ISO/IEC 15444-1, E.1.1.2): reversible values are the halved half-units,
// irreversible ones the mid-point reconstruction scaled by the band's step.
#include "pixel/j2k/j2k_dequantize.h"

#include <cstddef>

#include <algorithm>
#include <bit>

namespace velmora {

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
            for (int32_t x = 0; x < width; ++x) {
                const int32_t value = source[x] / 2;
                target[x] = value;
                bits |= static_cast<uint32_t>(value ^ (value >> 31));
            }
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
        if (reversible) {
            for (int32_t x = 0; x < width; ++x) target[x] = static_cast<float>(source[x] / 2);
        } else {
            for (int32_t x = 0; x < width; ++x) target[x] = static_cast<float>(source[x]) * scale;
        }
    }
}

}  // namespace velmora
