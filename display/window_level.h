#pragma once
// Window/level over the grey samples of the current frame: statistics and histogram, percentiles,
// presets per modality, the default window, and the mapping to display pixels.
#include <cstdint>
#include <string>
#include <vector>

#include "display/viewer_state.h"

namespace velmora {

struct WindowLevel {
    double centre = 0.5;
    double width = 1.0;
};

inline constexpr int32_t kPresetFixed = 0;
inline constexpr int32_t kPresetFromFile = 1;
inline constexpr int32_t kPresetMinMax = 2;
inline constexpr int32_t kPresetPercentileRange = 3;
inline constexpr int32_t kPresetZeroToPercentile = 4;
inline constexpr int32_t kPresetFileChoice = 5;  // `first` is the index of the file's VOI choice

struct WindowPreset {
    std::u16string name;
    int32_t kind = kPresetFixed;
    double first = 0.0;
    double second = 0.0;
};

inline constexpr size_t kHistogramBins = 2048;

// The modality block (exact, case-sensitive match) followed by the four common presets.
[[nodiscard]] std::vector<WindowPreset> presetsForModality(const std::string& modality);

// The presets the menu offers: the file's own windows and VOI LUTs for the current frame (with
// their explanations), then those of the modality.
[[nodiscard]] std::vector<WindowPreset> presetsForState(const ViewerState& state);

// Minimum, maximum and the 2048-bin histogram of the current grey frame, over its finite samples
// only (padding and undefined values are no tissue).
void computeFrameStatistics(ViewerState& state);
// Upper edge of the histogram bin where the running count first reaches `percent` of the samples.
[[nodiscard]] double percentileValue(const ViewerState& state, double percent);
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
// Rebuilds displayPixels from the current frame, window (or VOI LUT), palette and inversion.
// Not-a-number and minus infinity show as the low end, plus infinity as the high end.
void renderDisplayPixels(ViewerState& state);

}  // namespace velmora
