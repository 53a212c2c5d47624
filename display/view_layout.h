#pragma once
// Geometry of the image window: zoom and placement of the scaled frame, the scroll limit,
// the overlay lines and the scroll indicator.
#include <cstdint>
#include <string>
#include <vector>

#include "display/viewer_state.h"

namespace velmora {

struct ViewLayout {
    int32_t clientWidth = 1;
    int32_t clientHeight = 1;
    int32_t scaledWidth = 1;
    int32_t scaledHeight = 1;
    int32_t offsetX = 0;   // left margin centring a scaled image narrower than the client area
    int32_t cropX = 0;     // scaled columns hidden on the left at zoom 1 or more
    int32_t imageLeft = 0; // offsetX - cropX
    double zoom = 1.0;     // screen pixels per image column
    double zoomY = 1.0;    // screen pixels per image row: zoom x the pixel aspect (true shape)
    int32_t offsetY = 0;   // top margin centring a shorter image (the Lister's centre flag), else 0
};

struct ScreenRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;

    friend bool operator==(const ScreenRect&, const ScreenRect&) = default;
};

// Colours as 00RRGGBBh.
inline constexpr uint32_t kBackgroundColour = 0x181818u;
inline constexpr uint32_t kOverlayTextColour = 0xFFEB78u;
inline constexpr uint32_t kScrollIndicatorColour = 0x969696u;

// The client size is the image window's client rectangle (right and bottom edges). Pixels that
// are not square (unequal row and column spacing, a pixel aspect ratio) keep their true shape:
// the longer side of a pixel takes the zoom's scale and the shorter side its share of it.
[[nodiscard]] ViewLayout computeLayout(const ViewerState& state, int32_t clientWidth, int32_t clientHeight);
// Whether the layout enlarges the frame both across and down (bilinear), rather than reducing
// it in at least one direction (area averaging).
[[nodiscard]] inline bool enlargesBothWays(const ViewLayout& layout) noexcept {
    return layout.zoom >= 1.0 && layout.zoomY >= 1.0;
}
// Limits scrollY to the scaled image; callers apply it only when the image window exists.
void clampScroll(ViewerState& state, const ViewLayout& layout);

// Overlay lines; line 2 is for grey frames and line 3 for a measurement tool (empty otherwise).
[[nodiscard]] std::u16string overlayLine1(const ViewerState& state, const ViewLayout& layout);
[[nodiscard]] std::u16string overlayLine2(const ViewerState& state);
[[nodiscard]] std::u16string overlayLine3(const ViewerState& state);
// Each overlay line from its full text to shorter forms, for windows too narrow for the full one:
// the shell draws the first that fits (line 0 to 2 for lines 1 to 3; empty when the line is absent).
// Part of planOverlay, which catches what runs out of memory here.
[[nodiscard]] std::vector<std::u16string> overlayLineForms(const ViewerState& state, const ViewLayout& layout,
                                                           int line);

// Whether the grey scale is shown inverted against the modality's natural presentation: a
// MONOCHROME1 image shown as it is meant (bright for low values) is not.
[[nodiscard]] bool shownInverted(const ViewerState& state);
// Rectangle of overlay line 1, 2 or 3 for a font of height fontHeight.
[[nodiscard]] ScreenRect overlayLineRect(int line, int32_t clientWidth, int32_t fontHeight);

struct ScrollIndicator {
    bool visible = false;  // only when the scaled image is taller than the client area
    int32_t thumb = 0;
    int32_t top = 0;
    ScreenRect rect;
};
[[nodiscard]] ScrollIndicator scrollIndicator(const ViewLayout& layout, int32_t scrollY);

}  // namespace velmora
