// Input delivery: posted messages with the thread key state set for the duration, then pumped.
#include "host_input.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "host_window.h"

namespace lister_host {
namespace {

struct KeyName {
    const char* name;
    UINT key;
};

const KeyName kKeyNames[] = {
    {"BACK", VK_BACK},     {"TAB", VK_TAB},     {"RETURN", VK_RETURN}, {"ENTER", VK_RETURN}, {"ESCAPE", VK_ESCAPE},
    {"ESC", VK_ESCAPE},    {"SPACE", VK_SPACE}, {"PRIOR", VK_PRIOR},   {"PGUP", VK_PRIOR},   {"NEXT", VK_NEXT},
    {"PGDN", VK_NEXT},     {"END", VK_END},     {"HOME", VK_HOME},     {"LEFT", VK_LEFT},    {"UP", VK_UP},
    {"RIGHT", VK_RIGHT},   {"DOWN", VK_DOWN},   {"INSERT", VK_INSERT}, {"DELETE", VK_DELETE}, {"DEL", VK_DELETE},
    {"APPS", VK_APPS},
};

bool isExtendedKey(UINT key) {
    return (key >= VK_PRIOR && key <= VK_DOWN) || key == VK_INSERT || key == VK_DELETE || key == VK_APPS;
}

// The thread key state with the modifiers (and optionally one more key) held, as the system
// keeps it while the messages of a real key press are handled.
struct KeyStateScope {
    BYTE saved[256] = {};
    KeyStateScope(const Modifiers& modifiers, UINT heldKey) {
        GetKeyboardState(saved);
        BYTE state[256];
        std::memcpy(state, saved, sizeof state);
        auto hold = [&](UINT key, bool down) { state[key] = down ? 0x80 : 0; };
        hold(VK_CONTROL, modifiers.ctrl);
        hold(VK_LCONTROL, modifiers.ctrl);
        hold(VK_SHIFT, modifiers.shift);
        hold(VK_LSHIFT, modifiers.shift);
        hold(VK_MENU, modifiers.alt);
        hold(VK_LMENU, modifiers.alt);
        if (heldKey != 0) hold(heldKey, true);
        SetKeyboardState(state);
    }
    ~KeyStateScope() { SetKeyboardState(saved); }
    KeyStateScope(const KeyStateScope&) = delete;
    KeyStateScope& operator=(const KeyStateScope&) = delete;
};

HWND keyTarget() {
    HWND focus = GetFocus();
    if (focus == nullptr) focus = GetActiveWindow();
    return focus;
}

LPARAM keyParameter(UINT key, bool alt, bool release) {
    const UINT scan = MapVirtualKeyW(key, MAPVK_VK_TO_VSC);
    uint32_t value = 1u | (scan & 0xFFu) << 16;
    if (isExtendedKey(key)) value |= 1u << 24;
    if (alt) value |= 1u << 29;
    if (release) value |= 3u << 30;
    return static_cast<LPARAM>(value);
}

WPARAM mouseKeyFlags(const Modifiers& modifiers, bool leftDown, bool middleDown) {
    WPARAM flags = 0;
    if (leftDown) flags |= MK_LBUTTON;
    if (middleDown) flags |= MK_MBUTTON;
    if (modifiers.shift) flags |= MK_SHIFT;
    if (modifiers.ctrl) flags |= MK_CONTROL;
    return flags;
}

HWND windowAtPoint(HWND lister, POINT clientPoint) {
    HWND window = lister;
    POINT local = clientPoint;
    for (;;) {
        const HWND child = ChildWindowFromPointEx(window, local, CWP_SKIPINVISIBLE | CWP_SKIPDISABLED | CWP_SKIPTRANSPARENT);
        if (child == nullptr || child == window) return window;
        MapWindowPoints(window, child, &local, 1);
        window = child;
    }
}

}  // namespace

std::string stripModifiers(const std::string& text, Modifiers& modifiers) {
    std::string rest = text;
    for (;;) {
        std::string lower;
        for (char c : rest) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower.rfind("ctrl+", 0) == 0) {
            modifiers.ctrl = true;
            rest = rest.substr(5);
        } else if (lower.rfind("shift+", 0) == 0) {
            modifiers.shift = true;
            rest = rest.substr(6);
        } else if (lower.rfind("alt+", 0) == 0) {
            modifiers.alt = true;
            rest = rest.substr(4);
        } else {
            return rest;
        }
    }
}

bool parseKey(const std::string& text, UINT& virtualKey, Modifiers& modifiers) {
    std::string name = stripModifiers(text, modifiers);
    if (name.rfind("VK_", 0) == 0 || name.rfind("vk_", 0) == 0) name = name.substr(3);
    std::string upper;
    for (char c : name) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.size() == 1 && std::isalnum(static_cast<unsigned char>(upper[0]))) {
        virtualKey = static_cast<UINT>(upper[0]);
        return true;
    }
    if (upper.rfind("0X", 0) == 0) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(upper.c_str() + 2, &end, 16);
        if (end == nullptr || *end != '\0' || value == 0 || value > 0xFE) return false;
        virtualKey = static_cast<UINT>(value);
        return true;
    }
    if (upper.size() >= 2 && upper[0] == 'F' && std::isdigit(static_cast<unsigned char>(upper[1]))) {
        const int number = std::atoi(upper.c_str() + 1);
        if (number < 1 || number > 24) return false;
        virtualKey = static_cast<UINT>(VK_F1 + number - 1);
        return true;
    }
    for (const KeyName& k : kKeyNames) {
        if (upper == k.name) {
            virtualKey = k.key;
            return true;
        }
    }
    return false;
}

void pressKey(UINT virtualKey, const Modifiers& modifiers) {
    // The system sends F10 and every key with Alt held as system keys.
    const bool system = modifiers.alt || virtualKey == VK_F10;
    const UINT down = system ? WM_SYSKEYDOWN : WM_KEYDOWN;
    const UINT up = system ? WM_SYSKEYUP : WM_KEYUP;
    {
        const KeyStateScope held(modifiers, virtualKey);
        PostMessageW(keyTarget(), down, virtualKey, keyParameter(virtualKey, modifiers.alt, false));
        pumpMessages();
    }
    {
        const KeyStateScope held(modifiers, 0);
        PostMessageW(keyTarget(), up, virtualKey, keyParameter(virtualKey, modifiers.alt, true));
        pumpMessages();
    }
}

void typeCharacter(wchar_t character) {
    PostMessageW(keyTarget(), WM_CHAR, character, 1);
    pumpMessages();
}

void deliverMouse(HWND lister, MouseAction action, int x, int y, const Modifiers& modifiers) {
    const KeyStateScope held(modifiers, 0);
    POINT point{x, y};
    HWND target = GetCapture();
    if (target == nullptr) target = windowAtPoint(lister, point);
    POINT local = point;
    MapWindowPoints(lister, target, &local, 1);
    POINT screen = point;
    ClientToScreen(lister, &screen);
    SetCursorPos(screen.x, screen.y);
    const LPARAM position = MAKELPARAM(static_cast<WORD>(static_cast<int16_t>(local.x)), static_cast<WORD>(static_cast<int16_t>(local.y)));
    switch (action) {
        case MouseAction::down:
            PostMessageW(target, WM_LBUTTONDOWN, mouseKeyFlags(modifiers, true, false), position);
            break;
        case MouseAction::move:
            PostMessageW(target, WM_MOUSEMOVE, mouseKeyFlags(modifiers, GetCapture() != nullptr, false), position);
            break;
        case MouseAction::up:
            PostMessageW(target, WM_LBUTTONUP, mouseKeyFlags(modifiers, false, false), position);
            break;
        case MouseAction::doubleClick:
            // The system's sequence for a double-click on a CS_DBLCLKS window.
            PostMessageW(target, WM_LBUTTONDOWN, mouseKeyFlags(modifiers, true, false), position);
            PostMessageW(target, WM_LBUTTONUP, mouseKeyFlags(modifiers, false, false), position);
            PostMessageW(target, WM_LBUTTONDBLCLK, mouseKeyFlags(modifiers, true, false), position);
            PostMessageW(target, WM_LBUTTONUP, mouseKeyFlags(modifiers, false, false), position);
            break;
        case MouseAction::middleDown:
            PostMessageW(target, WM_MBUTTONDOWN, mouseKeyFlags(modifiers, false, true), position);
            break;
        case MouseAction::middleUp:
            PostMessageW(target, WM_MBUTTONUP, mouseKeyFlags(modifiers, false, false), position);
            break;
    }
    pumpMessages();
}

void deliverWheel(HWND lister, int delta, const Modifiers& modifiers) {
    const KeyStateScope held(modifiers, 0);
    HWND target = GetFocus();
    if (target == nullptr) target = lister;
    RECT rect{};
    GetWindowRect(target, &rect);
    const int x = (rect.left + rect.right) / 2;
    const int y = (rect.top + rect.bottom) / 2;
    const WPARAM wParam = MAKEWPARAM(static_cast<WORD>(mouseKeyFlags(modifiers, false, false)), static_cast<WORD>(static_cast<int16_t>(delta)));
    PostMessageW(target, WM_MOUSEWHEEL, wParam, MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(y)));
    pumpMessages();
}

}  // namespace lister_host
