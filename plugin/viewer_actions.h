#pragma once
// The viewer actions that both the keys and the context menu offer, one implementation each.
// They change the state, write the setting that remembers them and ask the host for a repaint.
#include <cstdint>

#include "display/viewer_state.h"

namespace velmora {

// Back to the top; writes "Image"/"Fit".
void setSizeMode(ViewerState& state, SizeMode mode);
void setTool(ViewerState& state, ToolKind tool);
// Shows or hides the information overlay; writes "Image"/"Info" as 1 or 0.
void toggleOverlay(ViewerState& state);
// Shows or hides the file's overlay planes and re-renders; not remembered, so that every file
// opens with its planes shown.
void toggleOverlayPlanes(ViewerState& state);
// Inverts the grey scale and re-renders; a colour frame is left as it is (no repaint).
void toggleInvert(ViewerState& state);
// Empties the current frame's measurement list, or every frame's; only when the current frame
// has a list. Repaints in either case.
void clearMeasurements(ViewerState& state, bool allFrames);

}  // namespace velmora
