#pragma once
// The dark translucent backing behind overlay and label text, so that text stays readable over
// bright image content (burned-in ultrasound annotations, bone).
#include <cstdint>

#include "display/view_layout.h"

namespace velmora {

// How far the backing reaches beyond the text, left and right, and above and below.
inline constexpr int32_t kBackingPadX = 3;
inline constexpr int32_t kBackingPadY = 1;

// Share of the picture that shows through the backing, in 256ths.
inline constexpr uint32_t kBackingShowThrough = 90;

// Darkens the pixels of `rect` (clipped to the picture) in a top-down 00RRGGBBh picture of
// width x height pixels, `stride` pixels per row.
void darkenRect(uint32_t* pixels, int32_t width, int32_t height, size_t stride, const ScreenRect& rect) noexcept;

}  // namespace velmora
