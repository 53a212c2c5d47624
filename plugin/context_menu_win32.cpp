// The context menu on screen: the entries of the menu model as a pop-up menu, tracked modally,
// and the chosen command carried out. The commands that touch windows live here; the others
// are the menu model's (and the keys') own.
#include <windows.h>
// After windows.h, which declares what it uses.
#include <commdlg.h>

#include "plugin/context_menu.h"
#include "plugin/settings.h"
#include "plugin/shell_win32.h"

namespace velmora {

namespace {

bool tagsSelectionEmpty(const ViewerState& state) {
    if (state.tagsWindow == nullptr) return true;
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(windowOf(state.tagsWindow), EM_GETSEL, reinterpret_cast<WPARAM>(&start),
                 reinterpret_cast<LPARAM>(&end));
    return start == end;
}

// Appends the entries to `menu`; false when a sub-menu could not be made or attached.
bool appendEntries(HMENU menu, const std::vector<MenuEntry>& entries) {
    for (const MenuEntry& entry : entries) {
        const UINT state = (entry.checked ? MF_CHECKED : 0u) | (entry.grey ? MF_GRAYED : 0u);
        switch (entry.kind) {
            case MenuEntryKind::Separator: AppendMenuW(menu, MF_SEPARATOR, 0, nullptr); break;
            case MenuEntryKind::Command:
            case MenuEntryKind::Label:
                AppendMenuW(menu, MF_STRING | state, entry.id, wide(entry.text));
                break;
            case MenuEntryKind::SubMenu: {
                HMENU sub = CreatePopupMenu();
                if (sub == nullptr) return false;
                // A sub-menu attached to `menu` is destroyed with it.
                if (!AppendMenuW(menu, MF_POPUP | MF_STRING | state, reinterpret_cast<UINT_PTR>(sub),
                                 wide(entry.text))) {
                    DestroyMenu(sub);
                    return false;
                }
                if (!appendEntries(sub, entry.children)) return false;
                break;
            }
        }
    }
    return true;
}

void repaint(ViewerState& state) {
    if (state.imageWindow != nullptr) InvalidateRect(windowOf(state.imageWindow), nullptr, FALSE);
}

void chooseFont(ViewerState& state) {
    HWND container = windowOf(state.containerWindow);
    LOGFONTW font = loadFontSettings(container);
    HWND owner = GetParent(container);
    CHOOSEFONTW dialog{};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = owner != nullptr ? owner : container;
    dialog.lpLogFont = &font;
    dialog.Flags = CF_SCREENFONTS | CF_INITTOLOGFONTSTRUCT | CF_NOVERTFONTS;
    if (!ChooseFontW(&dialog)) return;  // cancelled (or failed): nothing changes
    saveFontSettings(font);
    applyFont(state, font);
    repaint(state);
}

void resetFont(ViewerState& state) {
    deleteSettingSection(u"Font");
    applyFont(state, defaultFont(windowOf(state.containerWindow)));
    repaint(state);
}

}  // namespace

void showContextMenu(ViewerState& state, int x, int y) {
    const ContextMenu model = buildContextMenu(state, tagsSelectionEmpty(state));
    HMENU menu = CreatePopupMenu();
    if (menu == nullptr) return;
    UINT chosen = 0;
    if (appendEntries(menu, model.entries)) {
        chosen = static_cast<UINT>(TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0,
                                                  windowOf(state.containerWindow), nullptr));
    }
    DestroyMenu(menu);
    // Dismissed: 0, which is no command.
    if (chosen != 0) runMenuCommand(state, chosen, model.presets);
}

void runMenuCommand(ViewerState& state, uint32_t id, const std::vector<WindowPreset>& presets) {
    if (applyMenuCommand(state, id, presets) != CommandOutcome::ShellCommand) return;
    HWND tags = windowOf(state.tagsWindow);
    switch (id) {
        case kCommandFont: chooseFont(state); break;
        case kCommandResetFont: resetFont(state); break;
        case kCommandCopyText:
            if (tags != nullptr) SendMessageW(tags, WM_COPY, 0, 0);
            break;
        case kCommandSelectAll: (void)sendCommand(state, 3); break;  // the host's select-all
        case kCommandImageView: setViewMode(state, ViewMode::Image, true); break;
        case kCommandTagsView: setViewMode(state, ViewMode::Tags, true); break;
        case kCommandCopyImage:
            if (state.hasImage) copyImageToClipboard(state);
            break;
        default: break;
    }
}

}  // namespace velmora
