// Reading and dismissing the plug-in's context menu, and sending it menu commands.
#include "host_menu.h"

#include <cstdio>
#include <string>
#include <vector>

namespace lister_host {
namespace {

constexpr UINT kTickMs = 20;
constexpr int kGiveUpTicks = 250;  // 5 seconds without a menu or dialog

struct Watch {
    bool menuFound = false;
    bool dialogFound = false;
    int ticks = 0;
    HWND lister = nullptr;
    int dialogAnswer = 0;
};

Watch watch;
int pendingDialogAnswer = 0;

std::string format(const char* pattern, long a, long b, long c = 0, long d = 0) {
    char buffer[256];
    std::snprintf(buffer, sizeof buffer, pattern, a, b, c, d);
    return buffer;
}

std::string escaped(const std::wstring& text) {
    std::string out;
    for (const char c : utf8(text)) {
        if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

// The visible window of this thread with the given class ("#32768" menus, "#32770" dialogs).
HWND findThreadWindow(const wchar_t* className) {
    struct Search {
        const wchar_t* className;
        HWND found;
    } search{className, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            wchar_t name[32] = {};
            GetClassNameW(window, name, 32);
            if (IsWindowVisible(window) && lstrcmpiW(name, s->className) == 0) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

void printEntries(HMENU menu, int depth, const std::string& path) {
    const int count = GetMenuItemCount(menu);
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof info;
        info.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_ID | MIIM_SUBMENU | MIIM_STRING;
        info.dwTypeData = nullptr;
        if (!GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info)) {
            printLine(format("menu-item depth=%ld index=%ld unreadable=1", depth, i));
            continue;
        }
        std::wstring text(info.cch + 1, L'\0');
        if (info.cch > 0) {
            info.dwTypeData = text.data();
            info.cch += 1;
            GetMenuItemInfoW(menu, static_cast<UINT>(i), TRUE, &info);
        }
        text.resize(wcslen(text.c_str()));
        const bool separator = (info.fType & MFT_SEPARATOR) != 0;
        std::string line = format("menu-item depth=%ld index=%ld id=%ld checked=%ld", depth, i,
                                  static_cast<long>(info.wID), (info.fState & MFS_CHECKED) != 0);
        line += format(" grey=%ld submenu=%ld separator=%ld", (info.fState & MFS_DISABLED) != 0,
                       info.hSubMenu != nullptr, separator);
        line += " path=" + (path.empty() ? std::string("-") : path) + " text=" + escaped(text);
        printLine(line);
        if (info.hSubMenu != nullptr) {
            printEntries(info.hSubMenu, depth + 1, (path.empty() ? "" : path + ".") + std::to_string(i));
        }
    }
}

VOID CALLBACK menuTick(HWND, UINT, UINT_PTR timer, DWORD) {
    if (watch.menuFound) return;
    const HWND menuWindow = findThreadWindow(L"#32768");
    if (menuWindow == nullptr) {
        if (++watch.ticks < kGiveUpTicks) return;
        KillTimer(nullptr, timer);
        EndMenu();
        return;
    }
    watch.menuFound = true;
    KillTimer(nullptr, timer);
    RECT rect{};
    GetWindowRect(menuWindow, &rect);
    const auto menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
    printLine(format("context-menu shown=1 left=%ld top=%ld items=%ld", rect.left, rect.top,
                     menu != nullptr ? GetMenuItemCount(menu) : -1));
    if (menu != nullptr) printEntries(menu, 0, "");
    // Dismissed: the menu returns 0.
    EndMenu();
}

VOID CALLBACK dialogTick(HWND, UINT, UINT_PTR timer, DWORD) {
    if (watch.dialogFound) return;
    const HWND dialog = findThreadWindow(L"#32770");
    if (dialog == nullptr) {
        if (++watch.ticks >= kGiveUpTicks) KillTimer(nullptr, timer);
        return;
    }
    watch.dialogFound = true;
    KillTimer(nullptr, timer);
    const HWND owner = GetWindow(dialog, GW_OWNER);
    printLine(format("dialog shown=1 owner-is-lister=%ld answer=%ld", owner == watch.lister, watch.dialogAnswer));
    PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(watch.dialogAnswer, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, watch.dialogAnswer)));
}

}  // namespace

void actionContextMenu(const ListerWindow& lister, bool fromKeyboard, int x, int y) {
    const std::string view = visibleView(lister.plugin);
    const HWND target = view == "image" ? findImageWindow(lister.plugin) : findTagsWindow(lister.plugin);
    if (target == nullptr) {
        printLine("context-menu shown=0 target=none");
        return;
    }
    POINT point{x, y};
    if (!fromKeyboard) ClientToScreen(lister.window, &point);
    RECT targetRect{};
    GetWindowRect(target, &targetRect);
    printLine(format("context-menu-request screen-x=%ld screen-y=%ld window-left=%ld window-top=%ld",
                     fromKeyboard ? -1 : point.x, fromKeyboard ? -1 : point.y, targetRect.left, targetRect.top));
    watch = Watch{};
    const UINT_PTR timer = SetTimer(nullptr, 0, kTickMs, menuTick);
    const LPARAM position = fromKeyboard ? static_cast<LPARAM>(-1)
                                         : MAKELPARAM(static_cast<WORD>(point.x), static_cast<WORD>(point.y));
    SendMessageW(target, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(target), position);
    KillTimer(nullptr, timer);
    pumpMessages();
    if (!watch.menuFound) printLine("context-menu shown=0");
    printLine("context-menu-closed");
}

void actionKeyContextMenu(UINT virtualKey, const Modifiers& modifiers) {
    watch = Watch{};
    const UINT_PTR timer = SetTimer(nullptr, 0, kTickMs, menuTick);
    pressKey(virtualKey, modifiers);
    KillTimer(nullptr, timer);
    pumpMessages();
    if (!watch.menuFound) printLine("context-menu shown=0");
    printLine("context-menu-closed");
}

void setDialogAnswer(int answer) { pendingDialogAnswer = answer; }

void actionMenuCommand(const ListerWindow& lister, int id) {
    watch = Watch{};
    watch.lister = lister.window;
    watch.dialogAnswer = pendingDialogAnswer;
    UINT_PTR timer = 0;
    if (pendingDialogAnswer != 0) timer = SetTimer(nullptr, 0, kTickMs, dialogTick);
    SendMessageW(lister.plugin, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(id), 0), 0);
    if (timer != 0) KillTimer(nullptr, timer);
    pumpMessages();
    if (pendingDialogAnswer != 0 && !watch.dialogFound) printLine("dialog shown=0");
    pendingDialogAnswer = 0;
    printLine(format("menu-command id=%ld", id, 0));
}

}  // namespace lister_host
