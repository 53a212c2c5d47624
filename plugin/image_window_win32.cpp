// The image window's procedure: size, paint, cursor, keys, the mouse tools and the wheel.
#include <windows.h>
#include <windowsx.h>

#include "display/window_level.h"
#include "plugin/cine_playback.h"
#include "plugin/shell_win32.h"
#include "plugin/viewer_input.h"

namespace velmora {

namespace {

LRESULT imageMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ViewerState* state = stateOf(window);
    if (state == nullptr) {
        if (message == WM_ERASEBKGND) return 1;
        return DefWindowProcW(window, message, wParam, lParam);
    }
    switch (message) {
        case WM_SIZE:
            clampScroll(*state, currentLayout(*state));
            InvalidateRect(window, nullptr, FALSE);
            return 0;
        case WM_PAINT:
            paintImage(*state, window);
            // The picture is up: the tags view's window (the system's edit control, dear to make)
            // comes next, unless something has wanted it already.
            if (state->tagsWindow == nullptr) PostMessageW(windowOf(state->containerWindow), kMakeTagsWindow, 0, 0);
            return 0;
        case WM_TIMER:
            if (wParam != kCineTimerId) break;
            KillTimer(window, kCineTimerId);  // one shot: the tick schedules the next frame
            cineTick(*state);
            return 0;
        case WM_SETCURSOR:
            if (LOWORD(lParam) == HTCLIENT) {
                SetCursor(LoadCursorW(nullptr, state->tool != ToolKind::WindowLevel ? IDC_CROSS : IDC_SIZEALL));
                return 1;
            }
            break;
        case WM_ERASEBKGND: return 1;
        case WM_CONTEXTMENU: {
            const POINT point = contextMenuPoint(window, lParam);
            showContextMenu(*state, point.x, point.y);
            return 0;
        }
        case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
        case WM_KEYDOWN:
            if (handleContextMenuKey(window, message, wParam)) return 0;
            if (handleViewerKey(*state, wParam) || forwardHostKey(*state, message, wParam, lParam)) return 0;
            break;
        case WM_SYSKEYDOWN:
            if (handleContextMenuKey(window, message, wParam)) return 0;
            // F10 comes as a system key; with Alt held nothing is forwarded (the host's menu keys).
            if (forwardHostKey(*state, message, wParam, lParam)) return 0;
            break;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            if (handleContextMenuKey(window, message, wParam)) return 0;
            break;
        case WM_SETFOCUS: return 0;
        case WM_LBUTTONDOWN:
            SetFocus(window);
            if (beginMouseDrag(*state, currentLayout(*state), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam))) {
                SetCapture(window);
            }
            return 0;
        case WM_MOUSEMOVE: {
            const bool wasKnown = state->hoverKnown;
            state->hoverKnown = true;
            state->hoverX = GET_X_LPARAM(lParam);
            state->hoverY = GET_Y_LPARAM(lParam);
            if (!wasKnown) {
                // Told when the mouse leaves, so that the reading does not stay behind.
                TRACKMOUSEEVENT track{};
                track.cbSize = sizeof(track);
                track.dwFlags = TME_LEAVE;
                track.hwndTrack = window;
                TrackMouseEvent(&track);
            }
            if (state->measuring || state->levelDragActive) {
                continueMouseDrag(*state, currentLayout(*state), GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam));
            } else if (state->showOverlay) {
                redrawReadout(*state, window);
            }
            return 0;
        }
        case WM_MOUSELEAVE:
            state->hoverKnown = false;
            if (state->showOverlay) redrawReadout(*state, window);
            return 0;
        case WM_LBUTTONUP:
            if (endMouseDrag(*state, currentLayout(*state))) ReleaseCapture();
            return 0;
        case WM_CAPTURECHANGED:
            // Another window took the mouse: no button-up will come to end the drag.
            if (reinterpret_cast<HWND>(lParam) != window) (void)cancelMouseDrag(*state);
            return 0;
        case WM_LBUTTONDBLCLK:
        case WM_MBUTTONDOWN:
            resetWindowLevel(*state);
            state->windowFromUser = false;
            return 0;
        case WM_MOUSEWHEEL: {
            const bool shift = (GET_KEYSTATE_WPARAM(wParam) & MK_SHIFT) != 0 || GetKeyState(VK_SHIFT) < 0;
            wheelInImage(*state, currentLayout(*state), GET_WHEEL_DELTA_WPARAM(wParam), shift);
            return 0;
        }
        case WM_NCDESTROY: RemovePropW(window, kStateProperty); break;
        default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

LRESULT CALLBACK imageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        return imageMessage(window, message, wParam, lParam);
    } catch (...) {
        // Painting failed half-way (an allocation): validate, so the window is not asked again at once.
        if (message == WM_PAINT) ValidateRect(window, nullptr);
        return 0;
    }
}

ViewLayout currentLayout(const ViewerState& state) {
    RECT client{};
    if (state.imageWindow != nullptr) GetClientRect(windowOf(state.imageWindow), &client);
    return computeLayout(state, client.right, client.bottom);
}

}  // namespace velmora
