#include "plugin/next_file.h"

#include "display/frame_render.h"
#include "display/window_level.h"

namespace velmora {

KeptView keepViewForNextFile(const ViewerState& state) {
    KeptView kept;
    kept.viewMode = state.viewMode;
    kept.sizeMode = state.sizeMode;
    kept.sizeModeFromFlags = state.sizeModeFromFlags;
    kept.tool = state.tool;
    kept.paletteIndex = state.paletteIndex;
    kept.showOverlay = state.showOverlay;
    kept.userWindow = state.windowFromUser && !state.frame.isColour;
    kept.windowCentre = state.windowCentre;
    kept.windowWidth = state.windowWidth;
    kept.voiFunction = state.voiFunction;
    kept.modality = state.modality;
    return kept;
}

void applyKeptView(ViewerState& state, const KeptView& kept) {
    state.viewMode = state.hasImage ? kept.viewMode : ViewMode::Tags;
    state.sizeMode = kept.sizeMode;
    state.sizeModeFromFlags = kept.sizeModeFromFlags;
    state.tool = kept.tool;
    state.paletteIndex = kept.paletteIndex;
    state.showOverlay = kept.showOverlay;
    if (kept.userWindow && !state.frame.isColour && state.modality == kept.modality) {
        state.voiLut = -1;
        state.voiFunction = kept.voiFunction;
        state.windowCentre = kept.windowCentre;
        state.windowWidth = kept.windowWidth;
        state.windowFromUser = true;
    }
    if (state.hasImage) renderDisplayPixels(state);
}

}  // namespace velmora
