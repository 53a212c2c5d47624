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

struct WindowPreset {
    std::u16string name;
    int32_t kind = kPresetFixed;
    double first = 0.0;
    double second = 0.0;
};

inline constexpr size_t kHistogramBins = 2048;

// The modality block (exact, case-sensitive match) followed by the four common presets.
[[nodiscard]] std::vector<WindowPreset> presetsForModality(const std::string& modality);

// Minimum, maximum and the 2048-bin histogram of the current grey frame.
void computeFrameStatistics(ViewerState& state);
// Upper edge of the histogram bin where the running count first reaches `percent` of the samples.
[[nodiscard]] double percentileValue(const ViewerState& state, double percent);
void windowFromRange(ViewerState& state, double low, double high);
void applyPreset(ViewerState& state, const WindowPreset& preset);
void chooseDefaultWindow(ViewerState& state);
// Default window and inversion again, re-rendered and repainted; nothing for a colour frame.
void resetWindowLevel(ViewerState& state);
// Rebuilds displayPixels from the current frame, window, palette and inversion.
void renderDisplayPixels(ViewerState& state);

}  // namespace velmora
