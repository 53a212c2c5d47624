#include "display/text_backing.h"

#include <algorithm>

namespace velmora {

void darkenRect(uint32_t* pixels, int32_t width, int32_t height, size_t stride, const ScreenRect& rect) noexcept {
    if (pixels == nullptr) return;
    const int32_t left = std::max(0, rect.left);
    const int32_t top = std::max(0, rect.top);
    const int32_t right = std::min(width, rect.right);
    const int32_t bottom = std::min(height, rect.bottom);
    for (int32_t y = top; y < bottom; ++y) {
        uint32_t* row = pixels + static_cast<size_t>(y) * stride;
        for (int32_t x = left; x < right; ++x) {
            const uint32_t p = row[x];
            const uint32_t r = ((p >> 16) & 0xFFu) * kBackingShowThrough >> 8;
            const uint32_t g = ((p >> 8) & 0xFFu) * kBackingShowThrough >> 8;
            const uint32_t b = (p & 0xFFu) * kBackingShowThrough >> 8;
            row[x] = (r << 16) | (g << 8) | b;
        }
    }
}

}  // namespace velmora
