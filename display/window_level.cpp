#include "display/window_level.h"

#include <algorithm>

#include "display/frame_render.h"
#include "display/viewer_host.h"

namespace velmora {

namespace {

void applyPercentileRange(ViewerState& state, double lowPercent, double highPercent) {
    windowFromRange(state, percentileValue(state.statistics, lowPercent), percentileValue(state.statistics, highPercent));
}

void applyZeroToPercentile(ViewerState& state, double highPercent) {
    windowFromRange(state, std::min(state.statistics.minValue, 0.0), percentileValue(state.statistics, highPercent));
}

}  // namespace

void windowFromRange(ViewerState& state, double low, double high) {
    if (high - low < 1e-6) high = low + 1.0;
    state.windowWidth = high - low;
    state.windowCentre = (low + high) * 0.5;
}

namespace {

// The file's default VOI for the frame: its first choice; false when it offers none.
bool applyFileDefault(ViewerState& state) {
    return applyVoiChoice(state, 0);
}

}  // namespace

void applyPreset(ViewerState& state, const WindowPreset& preset) {
    if (preset.kind == PresetKind::FileChoice) {
        (void)applyVoiChoice(state, preset.fileChoice);  // nothing when the frame has fewer
        return;
    }
    // Every other preset is a window.
    state.voiLut = -1;
    switch (preset.kind) {
        case PresetKind::Fixed:
            state.windowCentre = preset.first;
            state.windowWidth = preset.second;
            break;
        case PresetKind::FromFile:
            if (!applyFileDefault(state)) windowFromRange(state, state.statistics.minValue, state.statistics.maxValue);
            break;
        case PresetKind::MinMax:
            windowFromRange(state, state.statistics.minValue, state.statistics.maxValue);
            break;
        case PresetKind::PercentileRange:
            applyPercentileRange(state, preset.first, preset.second);
            break;
        case PresetKind::ZeroToPercentile:
            applyZeroToPercentile(state, preset.second);
            break;
        default:
            break;
    }
}

bool applyVoiChoice(ViewerState& state, size_t index) {
    const FrameDisplayInfo& info = state.frameDisplay;
    if (index >= voiChoiceCount(info)) return false;
    state.voiChoice = static_cast<int32_t>(index);
    state.voiFunction = info.function;
    if (index < info.luts.size()) {
        // The window fields keep a sensible start for a drag: the LUT's input range.
        const VoiLut& lut = info.luts[index];
        state.voiLut = static_cast<int32_t>(index);
        state.windowWidth = static_cast<double>(lut.entries.size());
        state.windowCentre = static_cast<double>(lut.firstMapped) + state.windowWidth / 2.0;
        return true;
    }
    const FileWindow& window = info.windows[index - info.luts.size()];
    state.voiLut = -1;
    state.windowCentre = window.centre;
    state.windowWidth = window.width;
    return true;
}

void cycleFileVoi(ViewerState& state) {
    const size_t count = voiChoiceCount(state.frameDisplay);
    if (state.frame.isColour || count == 0) return;
    const size_t next = state.voiChoice < 0 ? 0 : (static_cast<size_t>(state.voiChoice) + 1) % count;
    (void)applyVoiChoice(state, next);
    renderDisplayPixels(state);
    hostRepaint(state);
}

bool fileInversion(const ViewerState& state) {
    if (state.frameDisplay.hasPresentationShape) return state.frameDisplay.presentationInverse;
    return state.image.photometricInterpretation == "MONOCHROME1";
}

void chooseDefaultWindow(ViewerState& state) {
    state.voiLut = -1;
    state.voiChoice = -1;
    state.voiFunction = state.frameDisplay.function;
    if (applyFileDefault(state)) return;
    if (state.image.bitsAllocated == 1) {
        // A bit plane: 0 is the low end and 1 the high end of the window.
        windowFromRange(state, 0.0, 1.0);
        return;
    }
    const std::string& m = state.modality;
    if (m == "CT") {
        if (state.statistics.maxValue < 100.0) {
            windowFromRange(state, state.statistics.minValue, state.statistics.maxValue);
        } else {
            state.windowCentre = 40.0;
            state.windowWidth = 400.0;
        }
    } else if (m == "PT" || m == "NM") {
        applyZeroToPercentile(state, 99.5);
    } else if (m == "MR") {
        applyPercentileRange(state, 1.0, 99.5);
    } else if (m == "CR" || m == "DX" || m == "MG" || m == "XA" || m == "RF") {
        applyPercentileRange(state, 0.5, 99.5);
    } else {
        windowFromRange(state, state.statistics.minValue, state.statistics.maxValue);
    }
}

void resetWindowLevel(ViewerState& state) {
    if (state.frame.isColour) return;
    chooseDefaultWindow(state);
    state.inverted = fileInversion(state);
    renderDisplayPixels(state);
    hostRepaint(state);
}

}  // namespace velmora
