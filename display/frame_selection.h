#pragma once
// Decoding a frame into the viewer and preparing its display pixels.
#include <cstdint>

#include "display/viewer_state.h"

namespace velmora {

// Decodes frame `index` (or takes the plain image), recomputes the statistics of a grey frame,
// chooses the default window when `resetWindow` is set, and renders. False when the frame
// cannot be decoded; currentFrame then keeps its value.
[[nodiscard]] bool selectFrame(ViewerState& state, int32_t index, bool resetWindow);

// Reads what the file says about showing frame `index` (its windows, VOI LUTs, spacing and
// shape) into the state: frameDisplay, the spacing used by measurements and the pixel aspect.
// A VOI LUT in use that the frame lacks gives way to the window.
void adoptFrameDisplay(ViewerState& state, int32_t index);

}  // namespace velmora
