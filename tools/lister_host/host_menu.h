#pragma once
// The plug-in's context menu seen from outside: the request the system sends to the visible
// inner window, the pop-up menu read entry by entry while it is shown, and menu commands sent
// to the container window as the menu's own WM_COMMAND. Modal loops (the menu's, a dialog's)
// keep dispatching timer messages, so a thread timer does the reading and the answering.
#include <windows.h>

#include "host_input.h"
#include "host_window.h"

namespace lister_host {

// Requests the context menu at a Lister client position (or from the keyboard: x = y = -1),
// prints the menu window's position and every entry (sub-menus included), then dismisses the
// menu. Prints "context-menu shown=0" when no menu appeared.
void actionContextMenu(const ListerWindow& lister, bool fromKeyboard, int x, int y);

// Presses a key (Shift+F10, the menu key) the way the system delivers it and reports, as
// actionContextMenu does, whether the context menu came up and what it held.
void actionKeyContextMenu(UINT virtualKey, const Modifiers& modifiers);

// The next modal dialog shown during a --menu-command gets this answer (IDOK or IDCANCEL); 0
// leaves dialogs alone.
void setDialogAnswer(int answer);
// Sends command `id` to the container window as a menu's WM_COMMAND.
void actionMenuCommand(const ListerWindow& lister, int id);

}  // namespace lister_host
