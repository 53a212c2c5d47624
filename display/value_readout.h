#pragma once
// The overlay line that reads out the value under the mouse: the image column and row, and the
// sample there in modality units with the unit of values ("HU" for CT), or the three samples of
// a colour pixel.
#include <cstdint>
#include <string>

#include "display/view_layout.h"
#include "display/viewer_state.h"

namespace velmora {

struct ImagePixel {
    bool inside = false;  // false when the position lies outside the frame
    int32_t column = 0;
    int32_t row = 0;
};

// The frame pixel under a mouse position of the image window (no limiting to the frame).
[[nodiscard]] ImagePixel pixelUnderMouse(const ViewerState& state, const ViewLayout& layout, int32_t mouseX,
                                         int32_t mouseY);

// "x 120  y 45   -35 HU"; for colour "x 120  y 45   R 200  G 10  B 0"; empty outside the frame.
// Colour of more than 8 bits per sample reads out its stored values ("R 51400  G 2570  B 0", or
// "Y .. Cb .. Cr .." for YBR_FULL).
[[nodiscard]] std::u16string valueReadout(const ViewerState& state, const ImagePixel& pixel);

}  // namespace velmora
