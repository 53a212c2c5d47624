#pragma once
// Where the overlay's texts stand in the image window: the three lines at the top left (each in
// the longest form that fits), the patient and study corners at the right, the orientation
// letters on the edges and the value readout's band at the bottom left, none on another and
// all inside the window. The text's size comes from the caller, who knows the font.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "display/view_layout.h"
#include "display/viewer_state.h"

namespace velmora {

struct TextExtent {
    int32_t width = 0;
    int32_t height = 0;
};
using MeasureText = std::function<TextExtent(const std::u16string& text)>;

struct OverlayItem {
    std::u16string text;
    ScreenRect rect;   // the text itself; its backing reaches kBackingPadX/Y beyond
    bool cut = false;  // wider than the room it has: drawn cut with an ellipsis
};

struct OverlayPlan {
    std::vector<OverlayItem> items;
    ScreenRect readout;  // the band of the value readout (bottom left)
};

// The plan for the state's overlay with a font of height fontHeight.
[[nodiscard]] OverlayPlan planOverlay(const ViewerState& state, const ViewLayout& layout, int32_t fontHeight,
                                      const MeasureText& measure);

// The item's rectangle with its backing.
[[nodiscard]] ScreenRect withBacking(const ScreenRect& text) noexcept;

}  // namespace velmora
