// The viewer's windows: the container the host sees, the tags view (a subclassed edit control)
// and the image window inside it; opening a viewer, switching views, keys and the font wheel.
#include <windows.h>
// After windows.h, which declares what they use.
#include <commctrl.h>
#include <windowsx.h>

#include "display/frame_selection.h"
#include "display/viewer_setup.h"
#include "listing/tag_listing.h"
#include "plugin/cine_playback.h"
#include "plugin/context_menu.h"
#include "plugin/font_settings.h"
#include "plugin/next_file.h"
#include "plugin/open_decision.h"
#include "plugin/shell_win32.h"
#include "plugin/show_flags.h"
#include "plugin/viewer_input.h"

namespace velmora {

namespace {

constexpr wchar_t kContainerClass[] = L"VelmoraContainer";
constexpr wchar_t kImageClass[] = L"VelmoraImage";
constexpr UINT_PTR kTagsSubclassId = 1;

constexpr char16_t kPlainImageNotice[] =
    u"Not a DICOM file - shown as a plain image.\r\n"
    u"Window/level, palettes and measurements (in pixels) still work.\r\n"
    u"Open the original .dcm file to see its tags and real-world units.";

bool g_classesRegistered = false;

// The tags view in Total Commander's dark mode, as 00RRGGBBh.
constexpr uint32_t kDarkTagsText = 0xDCDCDCu;
constexpr uint32_t kDarkTagsBackground = 0x202020u;

COLORREF colourOf(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

LRESULT CALLBACK containerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK tagsProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id, DWORD_PTR data);

void registerClasses() {
    if (g_classesRegistered) return;
    g_classesRegistered = true;
    WNDCLASSEXW container{};
    container.cbSize = sizeof(container);
    container.lpfnWndProc = containerProc;
    container.hInstance = moduleHandle();
    container.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    container.lpszClassName = kContainerClass;
    RegisterClassExW(&container);
    WNDCLASSEXW image{};
    image.cbSize = sizeof(image);
    image.style = CS_DBLCLKS;
    image.lpfnWndProc = imageWindowProc;
    image.hInstance = moduleHandle();
    image.hCursor = LoadCursorW(nullptr, IDC_CROSS);
    image.lpszClassName = kImageClass;
    RegisterClassExW(&image);
}

void fontWheel(ViewerState& state, WPARAM wParam) {
    LOGFONTW font = loadFontSettings(windowOf(state.containerWindow));
    font.lfHeight = wheelFontHeight(font.lfHeight, GET_WHEEL_DELTA_WPARAM(wParam));
    saveFontSettings(font);
    applyFont(state, font);
    if (state.imageWindow != nullptr) InvalidateRect(windowOf(state.imageWindow), nullptr, FALSE);
}

LRESULT containerMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ViewerState* state = stateOf(window);
    switch (message) {
        case WM_SIZE:
            if (state != nullptr) {
                const int width = LOWORD(lParam);
                const int height = HIWORD(lParam);
                if (state->tagsWindow != nullptr) MoveWindow(windowOf(state->tagsWindow), 0, 0, width, height, TRUE);
                if (state->imageWindow != nullptr) {
                    MoveWindow(windowOf(state->imageWindow), 0, 0, width, height, TRUE);
                }
            }
            return 0;
        case WM_SETFOCUS:
            if (state != nullptr) {
                const bool image = state->viewMode == ViewMode::Image && state->imageWindow != nullptr;
                SetFocus(windowOf(image ? state->imageWindow : state->tagsWindow));
            }
            return 0;
        case WM_ERASEBKGND: return 1;
        case kMakeTagsWindow:
            if (state != nullptr) static_cast<void>(ensureTagsWindow(*state));
            return 0;
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLOREDIT:
            // The read-only tags view asks its parent for colours: Total Commander's dark mode.
            if (state != nullptr && state->darkMode) {
                HDC dc = reinterpret_cast<HDC>(wParam);
                SetTextColor(dc, colourOf(kDarkTagsText));
                SetBkColor(dc, colourOf(kDarkTagsBackground));
                if (state->darkBrush == nullptr) state->darkBrush = CreateSolidBrush(colourOf(kDarkTagsBackground));
                if (state->darkBrush != nullptr) return reinterpret_cast<LRESULT>(state->darkBrush);
            }
            return DefWindowProcW(window, message, wParam, lParam);
        case WM_COMMAND:
            // A menu command (the tags window's notifications carry its handle in lParam).
            if (lParam == 0 && HIWORD(wParam) == 0) {
                if (state != nullptr) runMenuCommand(*state, LOWORD(wParam), menuPresets(*state));
                return 0;
            }
            return DefWindowProcW(window, message, wParam, lParam);
        default: return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK containerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    try {
        return containerMessage(window, message, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

// Messages that change only the tags window's frame or life: they need no text.
bool needsNoText(UINT message, WPARAM wParam) {
    switch (message) {
        case WM_NCDESTROY:
        case WM_DESTROY:
        case WM_SIZE:
        case WM_MOVE:
        case WM_WINDOWPOSCHANGING:
        case WM_WINDOWPOSCHANGED:
        case WM_NCCALCSIZE:
        case WM_GETMINMAXINFO:
        case WM_STYLECHANGING:
        case WM_STYLECHANGED:
        case WM_KILLFOCUS: return true;
        case WM_SHOWWINDOW: return wParam == FALSE;
        default: return false;
    }
}

// How many characters of the tags font fit across the tags window.
int64_t viewColumns(const ViewerState& state, HWND tags) {
    RECT client{};
    GetClientRect(tags, &client);
    HDC dc = GetDC(tags);
    if (dc == nullptr) return 0;
    HGDIOBJ previous = state.textFont != nullptr ? SelectObject(dc, static_cast<HGDIOBJ>(state.textFont)) : nullptr;
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    if (previous != nullptr) SelectObject(dc, previous);
    ReleaseDC(tags, dc);
    return metrics.tmAveCharWidth > 0 ? client.right / metrics.tmAveCharWidth : 0;
}

// The edit control lays out its whole text when it is set, tens of milliseconds for a long
// listing, and measures its font as dearly; so a viewer that opens on the image gives the tags
// window its font and text when it is first used (shown, read, searched, selected, clicked...),
// not before the image's first paint.
void fillTagsText(ViewerState& state) {
    if (!state.tagsTextPending || state.tagsWindow == nullptr) return;
    state.tagsTextPending = false;
    HWND tags = windowOf(state.tagsWindow);
    const std::u16string text = state.isPlainImage ? std::u16string(kPlainImageNotice)
                                                   : buildTagListing(state.file, state.filePath,
                                                                     tagNameColumnsForWidth(viewColumns(state, tags)));
    if (state.textFont != nullptr) SendMessageW(tags, WM_SETFONT, reinterpret_cast<WPARAM>(state.textFont), FALSE);
    SetWindowTextW(tags, wide(text));
    SendMessageW(tags, EM_SETSEL, 0, 0);
}

LRESULT tagsMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    ViewerState* state = stateOf(window);
    if (state != nullptr && state->tagsTextPending && !needsNoText(message, wParam)) fillTagsText(*state);
    switch (message) {
        case WM_CONTEXTMENU:
            if (state != nullptr) {
                const POINT point = contextMenuPoint(window, lParam);
                showContextMenu(*state, point.x, point.y);
            }
            return 0;
        case WM_NCDESTROY:
            RemoveWindowSubclass(window, tagsProc, kTagsSubclassId);
            RemovePropW(window, kStateProperty);
            return DefSubclassProc(window, message, wParam, lParam);
        case WM_KEYDOWN:
            if (state != nullptr && handleContextMenuKey(window, message, wParam)) return 0;
            if (state != nullptr &&
                (handleViewerKey(*state, wParam) || forwardHostKey(*state, message, wParam, lParam))) {
                return 0;
            }
            break;
        case WM_SYSKEYDOWN:
            if (state != nullptr && handleContextMenuKey(window, message, wParam)) return 0;
            // F10 comes as a system key; with Alt held nothing is forwarded (the host's menu keys).
            if (state != nullptr && forwardHostKey(*state, message, wParam, lParam)) return 0;
            break;
        case WM_KEYUP:
        case WM_SYSKEYUP:
            if (state != nullptr && handleContextMenuKey(window, message, wParam)) return 0;
            break;
        case WM_CHAR:
            if (isSwallowedCharacter(static_cast<uint32_t>(wParam))) return 0;
            break;
        case WM_MOUSEWHEEL:
            if ((GET_KEYSTATE_WPARAM(wParam) & MK_CONTROL) != 0 || GetKeyState(VK_CONTROL) < 0) {
                if (state != nullptr) fontWheel(*state, wParam);
                return 0;
            }
            break;
        default: break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

LRESULT CALLBACK tagsProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
    try {
        return tagsMessage(window, message, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

KeyModifiers heldModifiers() {
    KeyModifiers modifiers;
    modifiers.shift = GetKeyState(VK_SHIFT) < 0;
    modifiers.ctrl = GetKeyState(VK_CONTROL) < 0;
    modifiers.alt = GetKeyState(VK_MENU) < 0;
    return modifiers;
}

void showInnerWindows(ViewerState& state) {
    if (state.tagsWindow != nullptr) {
        ShowWindow(windowOf(state.tagsWindow), state.viewMode == ViewMode::Tags ? SW_SHOW : SW_HIDE);
    }
    if (state.imageWindow != nullptr) {
        ShowWindow(windowOf(state.imageWindow), state.viewMode == ViewMode::Image ? SW_SHOW : SW_HIDE);
    }
    const bool image = state.viewMode != ViewMode::Tags && state.imageWindow != nullptr;
    SetFocus(windowOf(image ? state.imageWindow : state.tagsWindow));
}

}  // namespace

POINT contextMenuPoint(HWND window, LPARAM lParam) {
    POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    if (point.x == -1) {
        RECT rect{};
        GetWindowRect(window, &rect);
        point.x = rect.left + 20;
        point.y = rect.top + 20;
    }
    return point;
}

namespace {

void createImageWindow(ViewerState& state) {
    if (state.imageWindow != nullptr) return;
    HWND container = windowOf(state.containerWindow);
    RECT client{};
    GetClientRect(container, &client);
    HWND image = CreateWindowExW(0, kImageClass, L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, client.right, client.bottom,
                                 container, nullptr, moduleHandle(), nullptr);
    if (image != nullptr) {
        state.imageWindow = image;
        SetPropW(image, kStateProperty, &state);
        clampScroll(state, currentLayout(state));
    }
}

}  // namespace

bool loadNextFile(ViewerState& state, const std::u16string& path, int showFlags, const FileOpeners& openers) {
    ViewerState* next = createViewerState();
    if (next == nullptr) return false;
    next->host = state.host;
    next->decodeAheadEnabled = state.decodeAheadEnabled;
    std::u16string shown;
    if (!chooseShownFile(*next, path, showFlags, openers, shown)) {
        destroyViewerState(next);
        return false;
    }
    stopCine(state);
    // Its worker reads the file that the next one replaces.
    stopDecodeAhead(state.decodeAhead);
    const KeptView kept = keepViewForNextFile(state);
    // The windows, font, brush and paint bitmap stay; everything of the file is the next one's.
    next->containerWindow = state.containerWindow;
    next->tagsWindow = state.tagsWindow;
    next->imageWindow = state.imageWindow;
    next->textFont = state.textFont;
    next->darkBrush = state.darkBrush;
    next->paintBitmap = state.paintBitmap;
    next->paintBits = state.paintBits;
    next->paintWidth = state.paintWidth;
    next->paintHeight = state.paintHeight;
    next->fitLargerOnly = state.fitLargerOnly;
    next->centreImage = state.centreImage;
    next->darkMode = state.darkMode;
    next->filePath = shown;
    const bool hasPicture = next->isPlainImage ? (preparePlainImageView(*next), true) : prepareViewerImage(*next);
    if (hasPicture && next->frameCount > 0 && selectFrame(*next, firstFrameToShow(*next), true)) next->hasImage = true;
    applyKeptView(*next, kept);
    // The worker reads next's own file, which is about to move into the viewer.
    stopDecodeAhead(next->decodeAhead);
    state = std::move(*next);
    destroyViewerState(next);
    state.tagsTextPending = state.tagsWindow != nullptr;
    state.scrollY = 0;
    if (state.hasImage) createImageWindow(state);
    if (state.tagsWindow != nullptr) SetWindowTextW(windowOf(state.tagsWindow), L"");
    setViewMode(state, state.viewMode, false);
    if (state.viewMode == ViewMode::Tags) fillTagsText(state);
    if (state.imageWindow != nullptr) InvalidateRect(windowOf(state.imageWindow), nullptr, FALSE);
    return true;
}

HWND openViewer(HWND listerWindow, const std::u16string& path, int showFlags, ViewerState& state) {
    registerClasses();
    state.filePath = path;
    RECT client{};
    GetClientRect(listerWindow, &client);
    const int width = client.right;
    const int height = client.bottom;

    HWND container = CreateWindowExW(0, kContainerClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, width,
                                     height, listerWindow, nullptr, moduleHandle(), nullptr);
    if (container == nullptr) return nullptr;
    state.containerWindow = container;
    SetPropW(container, kStateProperty, &state);

    applyFont(state, loadFontSettings(container));

    bool hasPicture = false;
    if (state.isPlainImage) {
        preparePlainImageView(state);
        hasPicture = true;
    } else {
        hasPicture = prepareViewerImage(state);
    }
    applyOpeningFlags(state, showFlags);
    if (hasPicture && state.frameCount > 0 && selectFrame(state, firstFrameToShow(state), true)) {
        state.hasImage = true;
        createImageWindow(state);
    }
    ViewMode mode = ViewMode::Tags;
    // Any stored mode but 0 opens the image view.
    if (state.hasImage) mode = viewModeFromSetting(hostReadSettingInt(state, u"Image", u"ViewMode", 1));
    setViewMode(state, mode, false);
    return container;
}

bool ensureTagsWindow(ViewerState& state) {
    if (state.tagsWindow != nullptr) return true;
    HWND container = windowOf(state.containerWindow);
    if (container == nullptr) return false;
    RECT client{};
    GetClientRect(container, &client);
    // Created hidden: the view mode shows it.
    HWND tags = CreateWindowExW(0, L"EDIT", L"",
                                WS_CHILD | WS_VSCROLL | WS_HSCROLL | ES_READONLY | ES_NOHIDESEL | ES_AUTOHSCROLL |
                                    ES_AUTOVSCROLL | ES_MULTILINE,
                                0, 0, client.right, client.bottom, container, nullptr, moduleHandle(), nullptr);
    if (tags == nullptr) return false;
    state.tagsWindow = tags;
    SendMessageW(tags, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
    SetPropW(tags, kStateProperty, &state);
    SetWindowSubclass(tags, tagsProc, kTagsSubclassId, 0);
    state.tagsTextPending = true;
    return true;
}

void setViewMode(ViewerState& state, ViewMode mode, bool save) {
    if (mode == ViewMode::Image && !state.hasImage) mode = ViewMode::Tags;
    if (mode == ViewMode::Tags && !ensureTagsWindow(state) && state.hasImage) mode = ViewMode::Image;
    state.viewMode = mode;
    showInnerWindows(state);
    if (save) hostWriteSettingInt(state, u"Image", u"ViewMode", settingOfViewMode(mode));
}

bool handleViewerKey(ViewerState& state, WPARAM key) {
    const KeyModifiers modifiers = heldModifiers();
    const KeyAction action = viewerKeyAction(static_cast<uint32_t>(key), modifiers, state.viewMode, state.hasImage);
    switch (action) {
        case KeyAction::None: return false;
        case KeyAction::ToggleView:
            setViewMode(state, state.viewMode == ViewMode::Image ? ViewMode::Tags : ViewMode::Image, true);
            return true;
        case KeyAction::CopyImage: copyImageToClipboard(state); return true;
        default: applyImageKey(state, action, modifiers.shift); return true;
    }
}

bool handleContextMenuKey(HWND window, UINT message, WPARAM wParam) {
    if (!isContextMenuKey(static_cast<uint32_t>(wParam), heldModifiers())) return false;
    if (message == WM_KEYDOWN || message == WM_SYSKEYDOWN) {
        SendMessageW(window, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(window), static_cast<LPARAM>(-1));
    }
    return true;
}

bool forwardHostKey(ViewerState& state, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!isHostKey(static_cast<uint32_t>(wParam), heldModifiers())) return false;
    HWND lister = GetParent(windowOf(state.containerWindow));
    if (lister != nullptr) PostMessageW(lister, message, wParam, lParam);
    return true;
}

}  // namespace velmora
