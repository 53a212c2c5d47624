#include "plugin/context_menu.h"

#include <algorithm>

#include "display/frame_render.h"
#include "display/palettes.h"
#include "display/view_layout.h"
#include "plugin/cine_playback.h"
#include "plugin/viewer_actions.h"

namespace velmora {

namespace {

MenuEntry command(uint32_t id, const char16_t* text, bool checked = false, bool grey = false) {
    MenuEntry entry;
    entry.id = id;
    entry.text = text;
    entry.checked = checked;
    entry.grey = grey;
    return entry;
}

MenuEntry separator() {
    MenuEntry entry;
    entry.kind = MenuEntryKind::Separator;
    return entry;
}

MenuEntry subMenu(const char16_t* text, bool grey, std::vector<MenuEntry> children) {
    MenuEntry entry;
    entry.kind = MenuEntryKind::SubMenu;
    entry.text = text;
    entry.grey = grey;
    entry.children = std::move(children);
    return entry;
}

bool isActivePreset(const ViewerState& state, const WindowPreset& preset) {
    return !state.activePreset.empty() && preset.name == state.activePreset &&
           state.windowCentre == state.activePresetCentre && state.windowWidth == state.activePresetWidth;
}

MenuEntry sizeCommand(const ViewerState& state, SizeMode mode, const char16_t* text) {
    return command(commandOfSizeMode(mode), text, state.sizeMode == mode);
}

MenuEntry toolCommand(const ViewerState& state, ToolKind tool, const char16_t* text) {
    return command(commandOfTool(tool), text, state.tool == tool);
}

void addImageEntries(const ViewerState& state, const std::vector<WindowPreset>& presets, std::vector<MenuEntry>& out) {
    const bool colour = state.frame.isColour;
    out.push_back(subMenu(u"Size", false,
                          {sizeCommand(state, SizeMode::FitToWidth, u"Fit to width\tZ"),
                           sizeCommand(state, SizeMode::FitToWindow, u"Fit to window\tZ"),
                           sizeCommand(state, SizeMode::ActualSize, u"Actual size (100 %)\tZ")}));
    out.push_back(subMenu(u"Tool", false,
                          {toolCommand(state, ToolKind::WindowLevel, u"Window / level\tW"),
                           toolCommand(state, ToolKind::Distance, u"Measure distance\tD"),
                           toolCommand(state, ToolKind::EllipseRoi, u"ROI - ellipse\tE"),
                           toolCommand(state, ToolKind::RectangleRoi, u"ROI - rectangle\tR"), separator(),
                           command(kCommandClearMeasurements, u"Clear measurements\tDel")}));
    std::vector<MenuEntry> presetEntries;
    for (size_t i = 0; i < presets.size() && i < kCommandRangeSize; ++i) {
        presetEntries.push_back(command(kCommandPresetBase + static_cast<uint32_t>(i), presets[i].name.c_str(),
                                        isActivePreset(state, presets[i])));
    }
    out.push_back(subMenu(u"Window / level preset", colour, std::move(presetEntries)));
    std::vector<MenuEntry> paletteEntries;
    const std::vector<Palette>& palettes = paletteList();
    for (size_t i = 0; i < palettes.size() && i < kCommandRangeSize; ++i) {
        paletteEntries.push_back(command(kCommandPaletteBase + static_cast<uint32_t>(i), palettes[i].name.c_str(),
                                         state.paletteIndex == static_cast<int32_t>(i)));
    }
    out.push_back(subMenu(u"Palette\tM", colour, std::move(paletteEntries)));
    out.push_back(command(kCommandInvert, u"Invert\tV", shownInverted(state), colour));
    out.push_back(command(kCommandResetWindow, u"Reset window / level\tSpace", false, colour));
    out.push_back(command(kCommandOverlay, u"Show info overlay\tI", state.showOverlay));
    // Grey for a file without overlay planes: there is nothing to show or hide.
    const bool hasPlanes = !state.overlayPlanes.planes.empty();
    out.push_back(command(kCommandOverlayPlanes, u"Show overlay planes\tO", hasPlanes && state.overlayPlanes.shown,
                          !hasPlanes));
    // Multi-frame files play as a loop; the entry is checked while they play.
    if (state.frameCount > 1) out.push_back(command(kCommandCine, u"Play cine\tC", state.cinePlaying));
    out.push_back(command(kCommandCopyImage, u"Copy image\tCtrl+C"));
}

bool isShellCommand(uint32_t id) {
    return (id >= kCommandFont && id <= kCommandTagsView) || id == kCommandCopyImage;
}

}  // namespace

std::vector<WindowPreset> menuPresets(const ViewerState& state) {
    std::vector<WindowPreset> unique;
    for (WindowPreset& preset : presetsForFrame(state.frameDisplay, state.modality)) {
        const bool seen = std::any_of(unique.begin(), unique.end(),
                                      [&](const WindowPreset& earlier) { return earlier.name == preset.name; });
        if (!seen) unique.push_back(std::move(preset));
    }
    return unique;
}

ContextMenu buildContextMenu(const ViewerState& state, bool selectionEmpty) {
    ContextMenu menu;
    // The file's own windows and VOI LUTs head the list.
    menu.presets = menuPresets(state);
    std::vector<MenuEntry>& out = menu.entries;
    if (state.hasImage) {
        out.push_back(command(kCommandImageView, u"Image view\tTab", state.viewMode == ViewMode::Image));
        out.push_back(command(kCommandTagsView, u"Tags view\tTab", state.viewMode == ViewMode::Tags));
        out.push_back(separator());
    }
    if (state.viewMode == ViewMode::Image && state.hasImage) {
        addImageEntries(state, menu.presets, out);
    } else {
        out.push_back(command(kCommandCopyText, u"Copy\tCtrl+C", false, selectionEmpty));
        out.push_back(command(kCommandSelectAll, u"Select all\tCtrl+A"));
    }
    out.push_back(separator());
    out.push_back(command(kCommandFont, u"Font..."));
    out.push_back(command(kCommandResetFont, u"Reset font to default"));
    out.push_back(separator());
    MenuEntry version = command(0, kVersionLine, false, true);
    version.kind = MenuEntryKind::Label;
    out.push_back(version);
    return menu;
}

CommandOutcome applyMenuCommand(ViewerState& state, uint32_t id, const std::vector<WindowPreset>& presets) {
    if (isShellCommand(id)) return CommandOutcome::ShellCommand;
    const bool sizeOrTool = (id >= kCommandFitToWidth && id <= kCommandResetWindow) ||
                            (id >= kCommandToolWindowLevel && id <= kCommandCine);
    const bool palette = id >= kCommandPaletteBase && id < kCommandPaletteBase + kCommandRangeSize;
    const bool preset = id >= kCommandPresetBase && id < kCommandPresetBase + kCommandRangeSize;
    if (!sizeOrTool && !palette && !preset) return CommandOutcome::Unknown;
    // The menu offers these only in the image view; a command sent without an image finds
    // nothing to act on.
    if (!state.hasImage) return CommandOutcome::Done;
    if (id >= kCommandFitToWidth && id <= kCommandActualSize) {
        setSizeMode(state, sizeModeOfCommand(id));
    } else if (id == kCommandInvert) {
        toggleInvert(state);
    } else if (id == kCommandOverlay) {
        toggleOverlay(state);
    } else if (id == kCommandResetWindow) {
        stopCine(state);
        resetWindowLevel(state);
        state.windowFromUser = false;  // it repaints; nothing for a colour frame
    } else if (id >= kCommandToolWindowLevel && id <= kCommandToolRectangle) {
        setTool(state, toolOfCommand(id));
    } else if (id == kCommandClearMeasurements) {
        clearMeasurements(state, false);
    } else if (id == kCommandOverlayPlanes) {
        toggleOverlayPlanes(state);
    } else if (id == kCommandCine) {
        toggleCine(state);
    } else if (palette) {
        // Greyed for colour frames; an index past the eight palettes names no palette.
        const uint32_t index = id - kCommandPaletteBase;
        if (!state.frame.isColour && index < paletteList().size()) setPalette(state, static_cast<int32_t>(index));
    } else {
        const uint32_t index = id - kCommandPresetBase;
        if (!state.frame.isColour && index < presets.size()) {
            applyPreset(state, presets[index]);
            state.windowFromUser = true;
            state.activePreset = presets[index].name;
            state.activePresetCentre = state.windowCentre;
            state.activePresetWidth = state.windowWidth;
            renderDisplayPixels(state);
            hostRepaint(state);
        }
    }
    return CommandOutcome::Done;
}

}  // namespace velmora
