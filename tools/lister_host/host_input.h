#pragma once
// Keyboard, mouse and wheel input delivered the way the system delivers it: key messages go to
// the focused window and pass through TranslateMessage (which makes the character messages),
// mouse messages go to the window under the point or to the one holding the capture, and the
// thread's key state shows the modifiers while a message is handled.
#include <windows.h>

#include <string>

namespace lister_host {

struct Modifiers {
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
};

// "VK_TAB", "TAB", "A", "7", "F5", "0x2E", with optional "ctrl+", "shift+", "alt+" prefixes.
[[nodiscard]] bool parseKey(const std::string& text, UINT& virtualKey, Modifiers& modifiers);
// Splits the modifier prefixes off a value such as "shift+-120".
[[nodiscard]] std::string stripModifiers(const std::string& text, Modifiers& modifiers);

void pressKey(UINT virtualKey, const Modifiers& modifiers);
void typeCharacter(wchar_t character);

enum class MouseAction { down, move, up, doubleClick, middleDown, middleUp };
// Position in the Lister window's client coordinates.
void deliverMouse(HWND lister, MouseAction action, int x, int y, const Modifiers& modifiers);
void deliverWheel(HWND lister, int delta, const Modifiers& modifiers);

}  // namespace lister_host
