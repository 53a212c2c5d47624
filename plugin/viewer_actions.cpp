#include "plugin/viewer_actions.h"

#include <algorithm>
#include <vector>

#include "display/frame_render.h"
#include "display/window_level.h"
#include "plugin/cine_playback.h"

namespace velmora {

void setSizeMode(ViewerState& state, SizeMode mode) {
    stopCine(state);
    state.sizeMode = mode;
    state.sizeModeFromFlags = false;  // the user's choice, saved below, wins over the Lister's flags
    state.scrollY = 0;
    hostWriteSettingInt(state, u"Image", u"Fit", settingOfSizeMode(mode));
    hostRepaint(state);
}

void setTool(ViewerState& state, ToolKind tool) {
    state.tool = tool;
    hostRepaint(state);
}

void toggleOverlay(ViewerState& state) {
    state.showOverlay = !state.showOverlay;
    hostWriteSettingInt(state, u"Image", u"Info", state.showOverlay ? 1 : 0);
    hostRepaint(state);
}

void toggleOverlayPlanes(ViewerState& state) {
    state.overlayPlanes.shown = !state.overlayPlanes.shown;
    renderDisplayPixels(state);
    hostRepaint(state);
}

void toggleInvert(ViewerState& state) {
    if (state.frame.isColour) return;
    state.inverted = !state.inverted;
    renderDisplayPixels(state);
    hostRepaint(state);
}

void clearMeasurements(ViewerState& state, bool allFrames) {
    const size_t current = static_cast<size_t>(std::max(0, state.currentFrame));
    if (current < state.measurements.size()) {
        if (allFrames) {
            for (std::vector<Measurement>& list : state.measurements) list.clear();
        } else {
            state.measurements[current].clear();
        }
    }
    hostRepaint(state);
}

}  // namespace velmora
