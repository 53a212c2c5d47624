#include "display/window_level.h"

#include <algorithm>

#include "display/frame_render.h"
#include "display/viewer_host.h"

namespace velmora {

namespace {

void applyPercentileRange(const FrameStatistics& statistics, double lowPercent, double highPercent,
                          WindowLevel& window) {
    windowFromRange(window, percentileValue(statistics, lowPercent), percentileValue(statistics, highPercent));
}

void applyZeroToPercentile(const FrameStatistics& statistics, double highPercent, WindowLevel& window) {
    windowFromRange(window, std::min(statistics.minValue, 0.0), percentileValue(statistics, highPercent));
}

}  // namespace

void windowFromRange(WindowLevel& window, double low, double high) {
    if (high - low < 1e-6) high = low + 1.0;
    window.width = high - low;
    window.centre = (low + high) * 0.5;
}

namespace {

// The file's default VOI for the frame: its first choice; false when it offers none.
bool applyFileDefault(const FrameDisplayInfo& display, WindowChoice& choice) {
    return applyVoiChoice(display, 0, choice);
}

}  // namespace

void applyPreset(const FrameWindowBasis& frame, const WindowPreset& preset, WindowChoice& choice) {
    if (preset.kind == PresetKind::FileChoice) {
        (void)applyVoiChoice(frame.display, preset.fileChoice, choice);  // nothing when the frame has fewer
        return;
    }
    // Every other preset is a window.
    choice.voiLut = -1;
    const FrameStatistics& statistics = frame.statistics;
    switch (preset.kind) {
        case PresetKind::Fixed:
            choice.window.centre = preset.first;
            choice.window.width = preset.second;
            break;
        case PresetKind::FromFile:
            if (!applyFileDefault(frame.display, choice)) {
                windowFromRange(choice.window, statistics.minValue, statistics.maxValue);
            }
            break;
        case PresetKind::MinMax:
            windowFromRange(choice.window, statistics.minValue, statistics.maxValue);
            break;
        case PresetKind::PercentileRange:
            applyPercentileRange(statistics, preset.first, preset.second, choice.window);
            break;
        case PresetKind::ZeroToPercentile:
            applyZeroToPercentile(statistics, preset.second, choice.window);
            break;
        default:
            break;
    }
}

bool applyVoiChoice(const FrameDisplayInfo& display, size_t index, WindowChoice& choice) {
    if (index >= voiChoiceCount(display)) return false;
    choice.voiChoice = static_cast<int32_t>(index);
    choice.function = display.function;
    if (index < display.luts.size()) {
        // The window fields keep a sensible start for a drag: the LUT's input range.
        const VoiLut& lut = display.luts[index];
        choice.voiLut = static_cast<int32_t>(index);
        choice.window.width = static_cast<double>(lut.entries.size());
        choice.window.centre = static_cast<double>(lut.firstMapped) + choice.window.width / 2.0;
        return true;
    }
    const FileWindow& window = display.windows[index - display.luts.size()];
    choice.voiLut = -1;
    choice.window.centre = window.centre;
    choice.window.width = window.width;
    return true;
}

bool fileInversion(const FrameDisplayInfo& display, const std::string& photometricInterpretation) {
    if (display.hasPresentationShape) return display.presentationInverse;
    return photometricInterpretation == "MONOCHROME1";
}

void chooseDefaultWindow(const FrameWindowBasis& frame, WindowChoice& choice) {
    choice.voiLut = -1;
    choice.voiChoice = -1;
    choice.function = frame.display.function;
    if (applyFileDefault(frame.display, choice)) return;
    WindowLevel& window = choice.window;
    const FrameStatistics& statistics = frame.statistics;
    if (frame.bitsAllocated == 1) {
        // A bit plane: 0 is the low end and 1 the high end of the window.
        windowFromRange(window, 0.0, 1.0);
        return;
    }
    const std::string& m = frame.modality;
    if (m == "CT") {
        if (statistics.maxValue < 100.0) {
            windowFromRange(window, statistics.minValue, statistics.maxValue);
        } else {
            window.centre = 40.0;
            window.width = 400.0;
        }
    } else if (m == "PT" || m == "NM") {
        applyZeroToPercentile(statistics, 99.5, window);
    } else if (m == "MR") {
        applyPercentileRange(statistics, 1.0, 99.5, window);
    } else if (m == "CR" || m == "DX" || m == "MG" || m == "XA" || m == "RF") {
        applyPercentileRange(statistics, 0.5, 99.5, window);
    } else {
        windowFromRange(window, statistics.minValue, statistics.maxValue);
    }
}

namespace {

FrameWindowBasis windowBasisOf(const ViewerState& state) {
    return {state.frameDisplay, state.statistics, state.modality, state.image.bitsAllocated};
}

void takeWindowChoice(ViewerState& state, const WindowChoice& choice) {
    state.windowCentre = choice.window.centre;
    state.windowWidth = choice.window.width;
    state.voiFunction = choice.function;
    state.voiLut = choice.voiLut;
    state.voiChoice = choice.voiChoice;
}

bool applyVoiChoice(ViewerState& state, size_t index) {
    WindowChoice choice = windowChoiceOf(state);
    if (!applyVoiChoice(state.frameDisplay, index, choice)) return false;
    takeWindowChoice(state, choice);
    return true;
}

}  // namespace

WindowChoice windowChoiceOf(const ViewerState& state) {
    WindowChoice choice;
    choice.window = {state.windowCentre, state.windowWidth};
    choice.function = state.voiFunction;
    choice.voiLut = state.voiLut;
    choice.voiChoice = state.voiChoice;
    return choice;
}

void applyPreset(ViewerState& state, const WindowPreset& preset) {
    WindowChoice choice = windowChoiceOf(state);
    applyPreset(windowBasisOf(state), preset, choice);
    takeWindowChoice(state, choice);
}

void chooseDefaultWindow(ViewerState& state) {
    WindowChoice choice = windowChoiceOf(state);
    chooseDefaultWindow(windowBasisOf(state), choice);
    takeWindowChoice(state, choice);
}

bool fileInversion(const ViewerState& state) {
    return fileInversion(state.frameDisplay, state.image.photometricInterpretation);
}

void cycleFileVoi(ViewerState& state) {
    const size_t count = voiChoiceCount(state.frameDisplay);
    if (state.frame.isColour || count == 0) return;
    const size_t next = state.voiChoice < 0 ? 0 : (static_cast<size_t>(state.voiChoice) + 1) % count;
    (void)applyVoiChoice(state, next);
    renderDisplayPixels(state);
    hostRepaint(state);
}

void resetWindowLevel(ViewerState& state) {
    if (state.frame.isColour) return;
    chooseDefaultWindow(state);
    state.inverted = fileInversion(state);
    renderDisplayPixels(state);
    hostRepaint(state);
}

}  // namespace velmora
