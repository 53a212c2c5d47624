#pragma once
// The window policy over the current frame: the default window per modality and values, the file's
// VOI choices, presets applied, and inversion.
#include <cstddef>
#include <cstdint>

#include "display/frame_statistics.h"
#include "display/viewer_state.h"
#include "display/window_presets.h"

namespace velmora {

void windowFromRange(ViewerState& state, double low, double high);
void applyPreset(ViewerState& state, const WindowPreset& preset);
// The frame's first VOI choice (file LUT or window), else a window from the modality and values.
void chooseDefaultWindow(ViewerState& state);
// Takes the current frame's VOI choice `index` (see voiChoiceCount); false when there is none.
bool applyVoiChoice(ViewerState& state, size_t index);
// The next of the file's VOI choices after the one last taken, re-rendered and repainted; nothing
// when the file offers none or the frame is in colour.
void cycleFileVoi(ViewerState& state);
// Whether a new viewer shows the file inverted: by its Presentation LUT Shape when given, else
// for MONOCHROME1.
[[nodiscard]] bool fileInversion(const ViewerState& state);
// Default window and inversion again, re-rendered and repainted; nothing for a colour frame.
void resetWindowLevel(ViewerState& state);

}  // namespace velmora
