#include "plugin/clipboard_image.h"

#include <cstring>

namespace velmora {

namespace {

void put32(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

uint64_t clipboardDibSize(int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    return static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 4u + 40u;
}

bool fillClipboardDib(const std::vector<uint32_t>& displayPixels, int32_t width, int32_t height, uint8_t* out,
                      uint64_t outSize) {
    const uint64_t size = clipboardDibSize(width, height);
    if (size == 0 || outSize != size) return false;
    const size_t w = static_cast<size_t>(width);
    const size_t h = static_cast<size_t>(height);
    if (displayPixels.size() != w * h) return false;
    std::memset(out, 0, 40);
    put32(out, 40);
    put32(out + 4, static_cast<uint32_t>(width));
    put32(out + 8, static_cast<uint32_t>(height));
    out[12] = 1;   // planes
    out[14] = 32;  // bits per pixel
    uint8_t* row = out + 40;
    for (size_t r = 0; r < h; ++r, row += w * 4) {
        // 00RRGGBBh stored little endian is blue, green, red, 0.
        const uint32_t* from = displayPixels.data() + (h - 1 - r) * w;
        for (size_t c = 0; c < w; ++c) put32(row + c * 4, from[c] & 0x00FFFFFFu);
    }
    return true;
}

}  // namespace velmora
