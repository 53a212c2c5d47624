#pragma once
// What display code asks of the windows without knowing them.
#include "plugin/viewer_state.h"

namespace velmora {

// Schedules a repaint of the image window when it exists; nothing in the portable build.
void invalidateImageWindow(ViewerState& state);

}  // namespace velmora
