#pragma once
// The Lister's "next file" (N and P) in the same viewer: what the viewer keeps from the file it
// showed when the next one takes its place.
#include <string>

#include "display/viewer_state.h"

namespace velmora {

struct KeptView {
    ViewMode viewMode = ViewMode::Image;
    SizeMode sizeMode = SizeMode::FitToWidth;
    bool sizeModeFromFlags = false;
    ToolKind tool = ToolKind::WindowLevel;
    int32_t paletteIndex = 0;
    bool showOverlay = true;
    // A window the user set (drag, preset, L) and the modality it was set on.
    bool userWindow = false;
    double windowCentre = 0.5;
    double windowWidth = 1.0;
    VoiFunction voiFunction = VoiFunction::Linear;
    std::string modality;
};

[[nodiscard]] KeptView keepViewForNextFile(const ViewerState& state);

// Applies what was kept to a viewer whose next file is prepared and whose first frame was
// selected with its own default window: view, size mode, tool, palette and overlay always; the
// user's window only when the modality is the same. Renders the display pixels again.
void applyKeptView(ViewerState& state, const KeptView& kept);

}  // namespace velmora
