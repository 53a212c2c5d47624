#pragma once
// Scaling the display pixels into the image window: bilinear enlargement at zoom 1 or more,
// area-averaging reduction below zoom 1, and the composed view (background and image).
#include <cstdint>
#include <vector>

#include "display/pixel_image.h"
#include "display/view_layout.h"
#include "display/viewer_state.h"

namespace velmora {

// The visible part of the enlarged image: min(clientWidth, scaledWidth) columns starting at
// scaled column cropX, and min(clientHeight, scaledHeight - scrollY) rows starting at scaled row
// scrollY, interpolated with 8.8 fixed-point weights (columns by zoom, rows by zoomY). False (and an empty image) when nothing
// is visible or the source does not hold width x height pixels. The image's buffer is reused.
[[nodiscard]] bool enlargeBilinear(const std::vector<uint32_t>& source, int32_t width, int32_t height,
                                   const ViewLayout& layout, int32_t scrollY, PixelImage& visible);

// The size of that visible part; false when nothing is visible or the source does not hold
// width x height pixels.
[[nodiscard]] bool enlargedSize(const std::vector<uint32_t>& source, int32_t width, int32_t height,
                                const ViewLayout& layout, int32_t scrollY, int32_t& visibleWidth,
                                int32_t& visibleHeight);
// The same enlargement written straight into a caller's buffer (a bitmap's rows, `stride` pixels
// apart) that holds at least the visible size given by enlargedSize; nothing when that is false.
void enlargeBilinearInto(const std::vector<uint32_t>& source, int32_t width, int32_t height, const ViewLayout& layout,
                         int32_t scrollY, uint32_t* target, size_t stride);

// Reduces the source to scaledWidth x scaledHeight by averaging the source pixels under each
// output pixel (one direction may also enlarge, for pixels that are not square), and writes the result into the canvas at (imageLeft, -scrollY), clipped.
// False when the source does not hold width x height pixels.
[[nodiscard]] bool reduceAreaAverage(const std::vector<uint32_t>& source, int32_t width, int32_t height,
                                     const ViewLayout& layout, int32_t scrollY, PixelImage& canvas);

// The image window's picture without text or measurements: the background and the current
// frame's display pixels scaled by the layout. False when the canvas cannot be allocated.
[[nodiscard]] bool composeView(const ViewerState& state, const ViewLayout& layout, PixelImage& canvas);

}  // namespace velmora
