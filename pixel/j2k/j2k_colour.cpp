// Inverse RCT (G.2.2) and ICT (G.3.2).
#include "pixel/j2k/j2k_colour.h"

#include <cstddef>

#include <cmath>

namespace velmora {

void inverseComponentTransform(float* c0, float* c1, float* c2, size_t count, bool reversible) {
    if (reversible) {
        for (size_t i = 0; i < count; ++i) {
            const float y0 = c0[i], y1 = c1[i], y2 = c2[i];
            const float g = y0 - std::floor((y1 + y2) * 0.25f);
            c0[i] = y2 + g;
            c1[i] = g;
            c2[i] = y1 + g;
        }
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        const float y0 = c0[i], y1 = c1[i], y2 = c2[i];
        c0[i] = y0 + 1.402f * y2;
        c1[i] = y0 - 0.34413f * y1 - 0.71414f * y2;
        c2[i] = y0 + 1.772f * y1;
    }
}

void inverseComponentTransformInteger(int32_t* c0, int32_t* c1, int32_t* c2, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const int32_t y0 = c0[i], y1 = c1[i], y2 = c2[i];
        const int32_t g = y0 - ((y1 + y2) >> 2);
        c0[i] = y2 + g;
        c1[i] = g;
        c2[i] = y1 + g;
    }
}

}  // namespace velmora
