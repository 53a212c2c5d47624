// Dequantisation (ISO/IEC 15444-1, E.1.1.2): reversible values are the halved half-units,
// irreversible ones the mid-point reconstruction scaled by the band's step.
#include "pixel/j2k/j2k_dequantize.h"

#include <cstddef>

namespace velmora {

void storeCodeBlock(J2kBand& band, const J2kCodeBlock& block, bool reversible, const std::vector<int32_t>& values) {
    const int32_t width = block.x1 - block.x0;
    const int32_t height = block.y1 - block.y0;
    const float scale = 0.5f * band.stepSize;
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
