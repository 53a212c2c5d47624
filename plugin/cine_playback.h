#pragma once
// Playing a multi-frame file as a loop at the rate it records. The host's timer calls cineTick
// on the GUI thread; every frame is shown in turn, a late one late (never skipped).
#include "display/viewer_state.h"

namespace velmora {

// Whether cine can play: an image of more than one frame and a host with a timer.
[[nodiscard]] bool cineAvailable(const ViewerState& state);
// Starts playing from the frame on show (nothing when not available).
void startCine(ViewerState& state);
// Stops playing; the frame on show stays. Nothing when not playing.
void stopCine(ViewerState& state);
// C and the menu entry: play or pause.
void toggleCine(ViewerState& state);
// The timer fired: shows the next frame (the first after the last) and schedules the one after.
void cineTick(ViewerState& state);

}  // namespace velmora
