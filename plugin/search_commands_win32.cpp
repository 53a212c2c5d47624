// The host's find, copy and select-all commands on a viewer.
#include <windows.h>

#include <cwctype>

#include "plugin/shell_win32.h"
#include "plugin/show_flags.h"
#include "plugin/text_search.h"

namespace velmora {

namespace {

bool isWordCharacter(char16_t c) { return std::iswalnum(static_cast<wint_t>(c)) != 0; }

std::u16string windowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring buffer(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, buffer.data(), length + 1);
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), static_cast<size_t>(got > 0 ? got : 0));
}

// The system's lower-casing keeps the length, so positions stay those of the window's text.
void lowerCase(std::u16string& text) {
    if (!text.empty()) CharLowerBuffW(reinterpret_cast<wchar_t*>(text.data()), static_cast<DWORD>(text.size()));
}

// The line of a search hit in the middle of the view, where the eye finds it (the edit control
// itself scrolls a hit below the view only just into it, onto the last line).
void scrollLineToMiddle(HWND tags, size_t position) {
    const LRESULT line = SendMessageW(tags, EM_LINEFROMCHAR, static_cast<WPARAM>(position), 0);
    const LRESULT first = SendMessageW(tags, EM_GETFIRSTVISIBLELINE, 0, 0);
    RECT client{};
    GetClientRect(tags, &client);
    HDC dc = GetDC(tags);
    if (dc == nullptr) return;
    HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(tags, WM_GETFONT, 0, 0)));
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, previous);
    ReleaseDC(tags, dc);
    if (metrics.tmHeight <= 0) return;
    const LRESULT visible = client.bottom / metrics.tmHeight;
    const LRESULT wantedFirst = line - visible / 2;
    const LRESULT by = (wantedFirst < 0 ? 0 : wantedFirst) - first;
    if (by != 0) SendMessageW(tags, EM_LINESCROLL, 0, static_cast<LPARAM>(by));
}

}  // namespace

int searchTags(ViewerState& state, const std::u16string& needle, int flags) {
    if (!ensureTagsWindow(state)) return 1;
    if (state.viewMode != ViewMode::Tags) {
        // A search shows the tags view without storing it as the view to open.
        state.viewMode = ViewMode::Tags;
        if (state.tagsWindow != nullptr) ShowWindow(windowOf(state.tagsWindow), SW_SHOW);
        if (state.imageWindow != nullptr) ShowWindow(windowOf(state.imageWindow), SW_HIDE);
        if (state.tagsWindow != nullptr) SetFocus(windowOf(state.tagsWindow));
    }
    if (state.tagsWindow == nullptr) return 1;
    HWND tags = windowOf(state.tagsWindow);
    std::u16string text = windowText(tags);
    std::u16string wanted = needle;
    if ((flags & kSearchMatchCase) == 0) {
        lowerCase(text);
        lowerCase(wanted);
    }
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(tags, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    TextMatch match;
    if (!searchText(text, wanted, flags, start, end, isWordCharacter, match)) return 1;
    SendMessageW(tags, EM_SETSEL, static_cast<WPARAM>(match.start), static_cast<LPARAM>(match.start + match.length));
    SendMessageW(tags, EM_SCROLLCARET, 0, 0);
    scrollLineToMiddle(tags, match.start);
    return 0;
}

namespace {

constexpr int kListerCommandCopy = 1;       // lc_copy
constexpr int kListerCommandSelectAll = 3;  // lc_selectall

}  // namespace

int sendCommand(ViewerState& state, int command, int parameter) {
    HWND tags = windowOf(state.tagsWindow);
    if (command == kListerCommandNewParams) {
        applyNewParams(state, parameter);
        if (tags != nullptr) InvalidateRect(tags, nullptr, TRUE);
        return 0;
    }
    if (command == kListerCommandCopy) {
        if (state.viewMode == ViewMode::Image && state.hasImage) {
            copyImageToClipboard(state);
        } else if (tags != nullptr) {
            SendMessageW(tags, WM_COPY, 0, 0);
        }
        return 0;
    }
    if (command == kListerCommandSelectAll) {
        // Selected for when the tags view is shown, as in the view itself.
        if (ensureTagsWindow(state)) SendMessageW(windowOf(state.tagsWindow), EM_SETSEL, 0, -1);
        return 0;
    }
    return 1;
}

}  // namespace velmora
