#pragma once
// The viewer's reactions to keys, mouse and wheel, apart from the windows themselves: which key
// does what, frame stepping, the window/level and measurement drags, and wheel decisions. The
// shell turns messages into these calls and shows, hides and captures windows itself.
#include <cstdint>

#include "display/view_layout.h"
#include "display/viewer_state.h"

namespace velmora {

struct KeyModifiers {
    bool shift = false;
    bool ctrl = false;
    bool alt = false;
};

enum class KeyAction {
    None,
    ToggleView,     // Tab: the shell switches views and saves the mode
    CopyImage,      // Ctrl+C in the image view: the shell copies to the clipboard
    RemoveLastMeasurement,
    ResetWindow,
    PageUp,
    PageDown,
    ScrollToEnd,
    ScrollToTop,
    PreviousFrame,
    LineUp,
    NextFrame,
    LineDown,
    ClearMeasurements,
    ToolDistance,
    ToolEllipse,
    ToggleOverlay,
    NextPalette,
    ToolRectangle,
    ToggleInvert,
    ToolWindowLevel,
    NextSizeMode,
    NextFileVoi,    // L: the next of the file's windows and VOI LUTs
    ToggleOverlayPlanes,  // O: the file's overlay planes (60xx) shown or hidden
    FirstFrame,  // Ctrl+Home
    LastFrame,   // Ctrl+End
    ToggleCine,  // C: play or pause the frames as a loop
};

// What a key-down of virtual-key code `key` does in the viewer; None when it is not the viewer's.
[[nodiscard]] KeyAction viewerKeyAction(uint32_t key, KeyModifiers modifiers, ViewMode viewMode, bool hasImage);
// Applies an image-view action (everything but ToggleView and CopyImage) to the state,
// writing settings and asking for repaints through the state's host.
void applyImageKey(ViewerState& state, KeyAction action, bool shift);

// Keys that belong to the Lister and are posted back to it (Escape, 1-7, N, P, F1-F12 without
// Ctrl or Alt; Shift+F10 is the context menu's).
[[nodiscard]] bool isHostKey(uint32_t key, KeyModifiers modifiers);
// Shift+F10 and the menu key (VK_APPS), which open the context menu at the keyboard position.
[[nodiscard]] bool isContextMenuKey(uint32_t key, KeyModifiers modifiers);
// Characters the tags view never passes to the edit control (the host keys' characters and Tab).
[[nodiscard]] bool isSwallowedCharacter(uint32_t character);

// Moves to frame `index`, cut to the frames available, keeping the window in use; a frame that
// fails to decode brings the previous one back. Repaints when the frame changed.
void stepFrame(ViewerState& state, int32_t index);

struct ImagePoint {
    double x = 0.0;
    double y = 0.0;
};
// The image position under a mouse position, limited to the frame.
[[nodiscard]] ImagePoint imagePosition(const ViewerState& state, const ViewLayout& layout, int32_t mouseX,
                                       int32_t mouseY);

// Left button down: starts a measurement or a window/level drag. True when the shell is to
// capture the mouse (not for the window/level tool on a colour frame).
[[nodiscard]] bool beginMouseDrag(ViewerState& state, const ViewLayout& layout, int32_t mouseX, int32_t mouseY);
// Mouse move during a drag.
void continueMouseDrag(ViewerState& state, const ViewLayout& layout, int32_t mouseX, int32_t mouseY);
// Left button up: ends the drag, keeping a measurement of at least 4 screen pixels. True when a
// drag was in progress (the shell releases the capture).
[[nodiscard]] bool endMouseDrag(ViewerState& state, const ViewLayout& layout);

// The capture went elsewhere before the button came up: the drag ends, and a measurement in
// progress is dropped. True when a drag was in progress.
[[nodiscard]] bool cancelMouseDrag(ViewerState& state);

// The wheel in the image view: steps frames or scrolls by 80 pixels per notch.
void wheelInImage(ViewerState& state, const ViewLayout& layout, int32_t delta, bool shift);

// The tags font height after one Ctrl+wheel step: one unit larger or smaller, 6 to 72 units,
// always negative (a character height).
[[nodiscard]] int32_t wheelFontHeight(int32_t height, int32_t delta);

}  // namespace velmora
