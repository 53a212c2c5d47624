#pragma once
// The clipboard's picture of the displayed frame: a 40-byte bitmap header and 32-bit pixels,
// bottom row first, at the frame's own size.
#include <cstdint>
#include <vector>

namespace velmora {

// Bytes of the block for a width x height frame; 0 when either is not positive.
[[nodiscard]] uint64_t clipboardDibSize(int32_t width, int32_t height);
// Fills `out` (clipboardDibSize bytes); false when the pixels do not match the size.
[[nodiscard]] bool fillClipboardDib(const std::vector<uint32_t>& displayPixels, int32_t width, int32_t height,
                                    uint8_t* out, uint64_t outSize);

}  // namespace velmora
