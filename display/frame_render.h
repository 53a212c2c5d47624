#pragma once
// A decoded frame to display pixels (0x00RRGGBB): grey samples through the window or VOI LUT and
// the palette, colour frames as they are.
#include <cstdint>
#include <vector>

#include "display/viewer_state.h"
#include "display/voi_mapping.h"
#include "display/window_level.h"
#include "pixel/image/image_description.h"

namespace velmora {

struct GreyRendering {
    VoiMapping voi;  // window (centre, width, function) or a VOI LUT
    int32_t paletteIndex = 0;
    bool inverted = false;
};

// Not-a-number and minus infinity show as the low end, plus infinity as the high end. False (and
// no pixels) when memory ran out.
[[nodiscard]] bool renderFramePixels(const FrameBuffer& frame, const GreyRendering& how, std::vector<uint32_t>& pixels,
                                     std::vector<uint8_t>& voiScratch);
// A window choice (its VOI LUT taken from the frame's display info) with a palette and inversion.
[[nodiscard]] GreyRendering greyRenderingOf(const WindowChoice& choice, const FrameDisplayInfo& display,
                                            int32_t paletteIndex, bool inverted);
// What the viewer shows now: its window or VOI LUT, palette and inversion.
[[nodiscard]] GreyRendering greyRenderingOf(const ViewerState& state);
// Rebuilds state.displayPixels from the current frame as greyRenderingOf says, with the overlay
// planes drawn in.
void renderDisplayPixels(ViewerState& state);

}  // namespace velmora
