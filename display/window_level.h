#pragma once
// The window policy over a frame: the default window per modality and values, the file's VOI
// choices, presets applied, and inversion. It works on the frame's records (its display info
// and statistics) and a window record; the viewer's wrappers take and give back its fields.
#include <cstddef>
#include <cstdint>
#include <string>

#include "display/frame_display.h"
#include "display/frame_statistics.h"
#include "display/viewer_state.h"
#include "display/window_presets.h"

namespace velmora {

// A centre and a width in modality units.
struct WindowLevel {
    double centre = 0.5;
    double width = 1.0;
};

// The window in use with its function, or the frame's VOI LUT shown instead of it.
struct WindowChoice {
    WindowLevel window;
    VoiFunction function = VoiFunction::Linear;
    int32_t voiLut = -1;     // an index into the frame's LUTs, or -1
    int32_t voiChoice = -1;  // the file's VOI choice last taken, or -1
};

// What the policy reads of a frame besides its display info.
struct FrameWindowBasis {
    const FrameDisplayInfo& display;
    const FrameStatistics& statistics;
    const std::string& modality;
    int32_t bitsAllocated = 0;  // 1: a bit plane
};

void windowFromRange(WindowLevel& window, double low, double high);
void applyPreset(const FrameWindowBasis& frame, const WindowPreset& preset, WindowChoice& choice);
// The frame's first VOI choice (file LUT or window), else a window from the modality and values.
void chooseDefaultWindow(const FrameWindowBasis& frame, WindowChoice& choice);
// Takes the frame's VOI choice `index` (see voiChoiceCount); false (choice unchanged) when there is none.
bool applyVoiChoice(const FrameDisplayInfo& display, size_t index, WindowChoice& choice);
// Whether the file is shown inverted: by its Presentation LUT Shape when given, else for MONOCHROME1.
[[nodiscard]] bool fileInversion(const FrameDisplayInfo& display, const std::string& photometricInterpretation);

// The same on the viewer's current frame and window.
void applyPreset(ViewerState& state, const WindowPreset& preset);
void chooseDefaultWindow(ViewerState& state);
[[nodiscard]] bool fileInversion(const ViewerState& state);
[[nodiscard]] WindowChoice windowChoiceOf(const ViewerState& state);
// The next of the file's VOI choices after the one last taken, re-rendered and repainted; nothing
// when the file offers none or the frame is in colour.
void cycleFileVoi(ViewerState& state);
// Default window and inversion again, re-rendered and repainted; nothing for a colour frame.
void resetWindowLevel(ViewerState& state);

}  // namespace velmora
