#pragma once
// The viewer's context menu without windows: which entries it holds for a given state (texts,
// check marks, grey states, separators, sub-menus, in order) and the commands behind them that
// need no window. The Windows shell turns the entries into a pop-up menu and carries out the
// commands that touch windows (font, tags text, views, clipboard) itself.
#include <cstdint>
#include <string>
#include <vector>

#include "display/viewer_state.h"
#include "display/window_level.h"

namespace velmora {

// Command identifiers: returned by the menu, never stored.
inline constexpr uint32_t kCommandFont = 1;
inline constexpr uint32_t kCommandResetFont = 2;
inline constexpr uint32_t kCommandCopyText = 3;
inline constexpr uint32_t kCommandSelectAll = 4;
inline constexpr uint32_t kCommandImageView = 5;
inline constexpr uint32_t kCommandTagsView = 6;
inline constexpr uint32_t kCommandFitToWidth = 7;  // 7, 8, 9: the size mode's number + 7
inline constexpr uint32_t kCommandFitToWindow = 8;
inline constexpr uint32_t kCommandActualSize = 9;
inline constexpr uint32_t kCommandInvert = 10;
inline constexpr uint32_t kCommandOverlay = 11;
inline constexpr uint32_t kCommandResetWindow = 12;
inline constexpr uint32_t kCommandCopyImage = 13;
inline constexpr uint32_t kCommandToolWindowLevel = 14;  // 14 to 17: the tool's number + 14
inline constexpr uint32_t kCommandToolRectangle = 17;
inline constexpr uint32_t kCommandClearMeasurements = 18;
inline constexpr uint32_t kCommandOverlayPlanes = 19;
inline constexpr uint32_t kCommandCine = 20;
inline constexpr uint32_t kCommandPaletteBase = 2000;  // 2000 + palette index
inline constexpr uint32_t kCommandPresetBase = 3000;   // 3000 + preset index
inline constexpr uint32_t kCommandRangeSize = 100;     // each base covers 100 identifiers

[[nodiscard]] constexpr uint32_t commandOfSizeMode(SizeMode mode) noexcept {
    return kCommandFitToWidth + static_cast<uint32_t>(mode);
}
// For kCommandFitToWidth to kCommandActualSize.
[[nodiscard]] constexpr SizeMode sizeModeOfCommand(uint32_t id) noexcept {
    return static_cast<SizeMode>(id - kCommandFitToWidth);
}
[[nodiscard]] constexpr uint32_t commandOfTool(ToolKind tool) noexcept {
    return kCommandToolWindowLevel + static_cast<uint32_t>(tool);
}
// For kCommandToolWindowLevel to kCommandToolRectangle.
[[nodiscard]] constexpr ToolKind toolOfCommand(uint32_t id) noexcept {
    return static_cast<ToolKind>(id - kCommandToolWindowLevel);
}

enum class MenuEntryKind { Command, Separator, SubMenu, Label };

struct MenuEntry {
    MenuEntryKind kind = MenuEntryKind::Command;
    uint32_t id = 0;  // 0 for separators, sub-menus and the version line
    std::u16string text;  // "\t" separates the key name, which the menu shows right-aligned
    bool checked = false;
    bool grey = false;
    std::vector<MenuEntry> children;  // the entries of a sub-menu
};

struct ContextMenu {
    std::vector<MenuEntry> entries;
    // The presets when the menu was built (the frame's file windows and VOI LUTs, then those of
    // the modality); preset i of the menu is presets[i], whatever changes afterwards.
    std::vector<WindowPreset> presets;
};

inline constexpr char16_t kVersionLine[] = u"Velmora v1.0.0.5";

// The window presets the menu offers: the file's own windows and VOI LUTs, then the modality's
// block and the common presets, each name once (a modality block may repeat a common preset).
[[nodiscard]] std::vector<WindowPreset> menuPresets(const ViewerState& state);

// The menu for the state; `selectionEmpty` tells whether the tags window's selection is empty
// (it greys "Copy" in the tags view).
[[nodiscard]] ContextMenu buildContextMenu(const ViewerState& state, bool selectionEmpty);

enum class CommandOutcome {
    Done,          // carried out (or an image command with nothing to act on)
    ShellCommand,  // 1 to 6 and 13: the shell's own, with windows, font dialog or clipboard
    Unknown,       // outside the table: nothing happens
};

// Carries out the window-free commands (size, invert, overlay, reset, tools, clear, overlay
// planes, palettes, presets) on the state. Image commands need an image, and palettes and presets a grey frame;
// otherwise they do nothing. Palette ids beyond the palette list and preset ids beyond
// `presets` do nothing.
CommandOutcome applyMenuCommand(ViewerState& state, uint32_t id, const std::vector<WindowPreset>& presets);

}  // namespace velmora
