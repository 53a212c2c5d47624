#pragma once
// The window/level presets the menu offers: the file's own windows and VOI LUTs, then a block per
// modality, then the common ones.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "display/frame_display.h"

namespace velmora {

enum class PresetKind {
    Fixed,             // centre `first`, width `second`
    FromFile,          // the file's first VOI choice, else the frame's range
    MinMax,
    PercentileRange,   // from percentile `first` to `second`
    ZeroToPercentile,  // from 0 (or a negative minimum) to percentile `second`
    FileChoice,        // the file's VOI choice `fileChoice`
};

struct WindowPreset {
    std::u16string name;
    PresetKind kind = PresetKind::Fixed;
    double first = 0.0;
    double second = 0.0;
    size_t fileChoice = 0;  // an index into the frame's VOI choices (voiChoiceCount)
};

// The modality block (exact, case-sensitive match) followed by the four common presets. Part of
// presetsForFrame, which catches what runs out of memory here.
[[nodiscard]] std::vector<WindowPreset> presetsForModality(const std::string& modality);
// The file's own windows and VOI LUTs for a frame (with their explanations), then those of the
// modality.
[[nodiscard]] std::vector<WindowPreset> presetsForFrame(const FrameDisplayInfo& info, const std::string& modality);

}  // namespace velmora
