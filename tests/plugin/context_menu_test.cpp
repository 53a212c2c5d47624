// The context menu's entries for each kind of view, and the window-free commands behind them.
#include <gtest/gtest.h>

#include <algorithm>

#include "dicom/file_reader.h"
#include "display/frame_selection.h"
#include "display/palettes.h"
#include "display/viewer_setup.h"
#include "display/window_level.h"
#include "plugin/context_menu.h"
#include "plugin/viewer_input.h"
#include "support/dicom_builder.h"
#include "support/memory_host.h"

namespace velmora {
namespace {

using test::Bytes;

// One entry written as text: kind, id, text, then "v" for checked and "grey".
std::string describe(const MenuEntry& entry) {
    std::string text(entry.text.begin(), entry.text.end());
    switch (entry.kind) {
        case MenuEntryKind::Separator: return "-";
        case MenuEntryKind::SubMenu: text = ">" + text; break;
        case MenuEntryKind::Label: text = "label " + text; break;
        case MenuEntryKind::Command: text = std::to_string(entry.id) + " " + text; break;
    }
    if (entry.checked) text += " v";
    if (entry.grey) text += " grey";
    return text;
}

std::vector<std::string> describe(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> out;
    for (const MenuEntry& entry : entries) out.push_back(describe(entry));
    return out;
}

const MenuEntry& subMenuNamed(const ContextMenu& menu, const std::u16string& name) {
    for (const MenuEntry& entry : menu.entries) {
        if (entry.kind == MenuEntryKind::SubMenu && entry.text == name) return entry;
    }
    static const MenuEntry none;
    ADD_FAILURE() << "no sub-menu " << std::string(name.begin(), name.end());
    return none;
}

// Overlay planes of the file: none (the entry is grey), shown or hidden.
enum class Planes { None, Shown, Hidden };

// The image-view part of the menu for a state with the given checks; the tail is the same for all.
std::vector<std::string> imageViewEntries(bool colour, bool inverted, bool overlay, Planes planes = Planes::None) {
    const std::string grey = colour ? " grey" : "";
    const char* const planeMarks[] = {" grey", " v", ""};
    return {"5 Image view\tTab v",
            "6 Tags view\tTab",
            "-",
            ">Size",
            ">Tool",
            ">Window / level preset" + grey,
            ">Palette\tM" + grey,
            std::string("10 Invert\tV") + (inverted ? " v" : "") + grey,
            "12 Reset window / level\tSpace" + grey,
            std::string("11 Show info overlay\tI") + (overlay ? " v" : ""),
            std::string("19 Show overlay planes\tO") + planeMarks[static_cast<int>(planes)],
            "13 Copy image\tCtrl+C",
            "-",
            "1 Font...",
            "2 Reset font to default",
            "-",
            "label Velmora v1.0.0.5 grey"};
}

TEST(ContextMenuEntries, CommandIdsAndSettingsCarryTheModesNumbers) {
    const std::pair<ToolKind, uint32_t> tools[] = {{ToolKind::WindowLevel, 14},
                                                   {ToolKind::Distance, 15},
                                                   {ToolKind::EllipseRoi, 16},
                                                   {ToolKind::RectangleRoi, 17}};
    for (const auto& [tool, id] : tools) {
        EXPECT_EQ(commandOfTool(tool), id);
        EXPECT_EQ(toolOfCommand(id), tool) << id;
    }
    EXPECT_EQ(measurementKindOf(ToolKind::Distance), MeasurementKind::Distance);
    EXPECT_EQ(measurementKindOf(ToolKind::EllipseRoi), MeasurementKind::EllipseRoi);
    EXPECT_EQ(measurementKindOf(ToolKind::RectangleRoi), MeasurementKind::RectangleRoi);
    const std::pair<SizeMode, uint32_t> sizes[] = {
        {SizeMode::FitToWidth, 7}, {SizeMode::FitToWindow, 8}, {SizeMode::ActualSize, 9}};
    for (const auto& [mode, id] : sizes) {
        EXPECT_EQ(commandOfSizeMode(mode), id);
        EXPECT_EQ(sizeModeOfCommand(id), mode) << id;
        EXPECT_EQ(settingOfSizeMode(mode), static_cast<int32_t>(id - 7));
    }
    EXPECT_EQ(settingOfSizeMode(sizeModeFromSetting(7)), 7) << "a stored number outside the three is kept";
    EXPECT_EQ(viewModeFromSetting(0), ViewMode::Tags);
    EXPECT_EQ(viewModeFromSetting(1), ViewMode::Image);
    EXPECT_EQ(viewModeFromSetting(2), ViewMode::Image) << "any stored mode but 0 opens the image view";
    EXPECT_EQ(settingOfViewMode(ViewMode::Tags), 0);
    EXPECT_EQ(settingOfViewMode(ViewMode::Image), 1);
}

TEST(ContextMenuEntries, FileWithoutImage) {
    ViewerState state;
    state.viewMode = ViewMode::Tags;
    const std::vector<std::string> want = {"3 Copy\tCtrl+C grey", "4 Select all\tCtrl+A", "-", "1 Font...",
                                           "2 Reset font to default", "-", "label Velmora v1.0.0.5 grey"};
    EXPECT_EQ(describe(buildContextMenu(state, true).entries), want);
    // A fresh state asks for the image view; without an image it is still the tags menu.
    ViewerState fresh;
    EXPECT_EQ(describe(buildContextMenu(fresh, true).entries), want);
    const ContextMenu selected = buildContextMenu(state, false);
    EXPECT_EQ(describe(selected.entries.front()), "3 Copy\tCtrl+C");
    EXPECT_EQ(selected.entries.back().id, 0u) << "the version line has no command";
}

TEST(ContextMenuEntries, GreyImageView) {
    ViewerState state;
    state.hasImage = true;
    state.modality = "MR";
    const ContextMenu menu = buildContextMenu(state, true);
    EXPECT_EQ(describe(menu.entries), imageViewEntries(false, false, true));
    EXPECT_EQ(describe(subMenuNamed(menu, u"Size").children),
              (std::vector<std::string>{"7 Fit to width\tZ v", "8 Fit to window\tZ", "9 Actual size (100 %)\tZ"}));
    EXPECT_EQ(describe(subMenuNamed(menu, u"Tool").children),
              (std::vector<std::string>{"14 Window / level\tW v", "15 Measure distance\tD", "16 ROI - ellipse\tE",
                                        "17 ROI - rectangle\tR", "-", "18 Clear measurements\tDel"}));
    const std::vector<std::string> palettes = describe(subMenuNamed(menu, u"Palette\tM").children);
    EXPECT_EQ(palettes, (std::vector<std::string>{"2000 Grayscale v", "2001 Hot", "2002 Hot Iron (PET)", "2003 Jet",
                                                  "2004 Rainbow", "2005 Cool-Warm", "2006 Bone", "2007 Viridis"}));
    const MenuEntry& presets = subMenuNamed(menu, u"Window / level preset");
    const std::vector<WindowPreset> mr = presetsForModality("MR");
    ASSERT_EQ(presets.children.size(), mr.size());
    ASSERT_EQ(menu.presets.size(), mr.size());
    for (size_t i = 0; i < mr.size(); ++i) {
        EXPECT_EQ(presets.children[i].id, 3000 + i);
        EXPECT_EQ(presets.children[i].text, mr[i].name);
        EXPECT_EQ(menu.presets[i].name, mr[i].name);
    }
}

TEST(ContextMenuEntries, ColourImageViewGreysTheGreyScaleEntries) {
    ViewerState state;
    state.hasImage = true;
    state.frame.isColour = true;
    EXPECT_EQ(describe(buildContextMenu(state, true).entries), imageViewEntries(true, false, true));
}

TEST(ContextMenuEntries, TagsViewWithAndWithoutSelection) {
    ViewerState state;
    state.hasImage = true;
    state.viewMode = ViewMode::Tags;
    const std::vector<std::string> tail = {"4 Select all\tCtrl+A", "-", "1 Font...", "2 Reset font to default", "-",
                                           "label Velmora v1.0.0.5 grey"};
    std::vector<std::string> empty = {"5 Image view\tTab", "6 Tags view\tTab v", "-", "3 Copy\tCtrl+C grey"};
    empty.insert(empty.end(), tail.begin(), tail.end());
    EXPECT_EQ(describe(buildContextMenu(state, true).entries), empty);
    std::vector<std::string> selected = empty;
    selected[3] = "3 Copy\tCtrl+C";
    EXPECT_EQ(describe(buildContextMenu(state, false).entries), selected);
}

TEST(ContextMenuEntries, ComputedTomographyPresets) {
    ViewerState state;
    state.hasImage = true;
    state.modality = "CT";
    const ContextMenu menu = buildContextMenu(state, true);
    const std::vector<MenuEntry>& presets = subMenuNamed(menu, u"Window / level preset").children;
    ASSERT_GE(presets.size(), 5u);
    EXPECT_EQ(presets.front().text, u"Soft tissue / abdomen  (C 40, W 400)");
    const std::vector<WindowPreset> common = presetsForModality("");
    ASSERT_EQ(common.size(), 4u);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(presets[presets.size() - 4 + i].text, common[i].name);
    EXPECT_EQ(presets.back().text, u"Auto 0.5 - 99.5 %");
}

// The file's own VOI LUTs and windows, with their explanations, come first; choosing one applies it.
TEST(ContextMenuEntries, FileVoiChoicesHeadThePresets) {
    ViewerState state;
    state.hasImage = true;
    state.modality = "CT";
    state.frame.width = 2;
    state.frame.height = 1;
    state.frame.samples = {0.0f, 1.0f};
    VoiLut lut;
    lut.bits = 8;
    lut.entries = {0, 255};
    lut.explanation = u"NORMAL";
    state.frameDisplay.luts.push_back(lut);
    state.frameDisplay.windows.push_back({-600, 1500, u"LUNG"});
    const ContextMenu menu = buildContextMenu(state, true);
    const std::vector<MenuEntry>& presets = subMenuNamed(menu, u"Window / level preset").children;
    ASSERT_GE(presets.size(), 3u);
    EXPECT_EQ(presets[0].text, u"VOI LUT 1: NORMAL");
    EXPECT_EQ(presets[1].text, u"LUNG  (C -600, W 1500)");
    EXPECT_EQ(presets[2].text, u"Soft tissue / abdomen  (C 40, W 400)");
    EXPECT_EQ(presets.size(), menu.presets.size());

    EXPECT_EQ(applyMenuCommand(state, presets[1].id, menu.presets), CommandOutcome::Done);
    EXPECT_EQ(state.windowCentre, -600);
    EXPECT_EQ(state.voiLut, -1);
    EXPECT_EQ(applyMenuCommand(state, presets[0].id, menu.presets), CommandOutcome::Done);
    EXPECT_EQ(state.voiLut, 0);
    EXPECT_EQ(state.displayPixels, (std::vector<uint32_t>{0x000000u, 0xFFFFFFu}));
}

TEST(ContextMenuEntries, ChecksFollowTheState) {
    ViewerState state;
    state.hasImage = true;
    state.sizeMode = SizeMode::ActualSize;
    state.tool = ToolKind::RectangleRoi;
    state.paletteIndex = 5;
    state.inverted = true;
    state.showOverlay = false;
    const ContextMenu menu = buildContextMenu(state, true);
    EXPECT_EQ(describe(menu.entries), imageViewEntries(false, true, false));
    auto checkedIds = [&](const std::u16string& name) {
        std::vector<uint32_t> ids;
        for (const MenuEntry& e : subMenuNamed(menu, name).children) {
            if (e.checked) ids.push_back(e.id);
        }
        return ids;
    };
    EXPECT_EQ(checkedIds(u"Size"), std::vector<uint32_t>{9});
    EXPECT_EQ(checkedIds(u"Tool"), std::vector<uint32_t>{17});
    EXPECT_EQ(checkedIds(u"Palette\tM"), std::vector<uint32_t>{2005});
    EXPECT_TRUE(checkedIds(u"Window / level preset").empty());
    // A stored size mode outside 0 to 2 checks none.
    state.sizeMode = sizeModeFromSetting(7);
    EXPECT_TRUE(describe(subMenuNamed(buildContextMenu(state, true), u"Size").children) ==
                (std::vector<std::string>{"7 Fit to width\tZ", "8 Fit to window\tZ", "9 Actual size (100 %)\tZ"}));
}

Bytes& us(Bytes& b, uint16_t element, uint16_t value) {
    b.explicitHeader(0x0028, element, "US", 2).u16(value);
    return b;
}

// A 4 x 2 CT image (values 0 to 700 in steps of 100), or a 2 x 1 RGB image; with `overlay`, an
// overlay plane (PS3.3 C.9.2) of the image's size in group 6002 marking pixels (0, 1) and (1, 2).
std::vector<uint8_t> imageFile(bool colour, bool overlay = false) {
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    b.explicitElement(0x0008, 0x0060, "CS", colour ? "OT" : "CT");
    b.explicitElement(0x0028, 0x0004, "CS", colour ? "RGB " : "MONOCHROME2 ");
    us(b, 0x0002, colour ? 3 : 1);
    if (colour) us(b, 0x0006, 0);
    us(b, 0x0010, colour ? 1 : 2);
    us(b, 0x0011, colour ? 2 : 4);
    us(b, 0x0100, colour ? 8 : 16);
    us(b, 0x0101, colour ? 8 : 16);
    us(b, 0x0102, colour ? 7 : 15);
    us(b, 0x0103, 0);
    if (overlay) {
        b.explicitHeader(0x6002, 0x0010, "US", 2).u16(colour ? 1 : 2);
        b.explicitHeader(0x6002, 0x0011, "US", 2).u16(colour ? 2 : 4);
        b.explicitElement(0x6002, 0x0040, "CS", "G ");
        b.explicitHeader(0x6002, 0x0050, "SS", 4).u16(1).u16(1);
        b.explicitHeader(0x6002, 0x0100, "US", 2).u16(1);
        b.explicitHeader(0x6002, 0x0102, "US", 2).u16(0);
        // Bits 1 and 6 of the first byte: row 0 column 1, row 1 column 2 (bit 0 first).
        b.explicitHeader(0x6002, 0x3000, "OW", 2).u8(0x42).u8(0);
    }
    if (colour) {
        b.explicitHeader(0x7FE0, 0x0010, "OB", 6);
        for (uint8_t v : {10, 20, 30, 40, 50, 60}) b.u8(v);
    } else {
        b.explicitHeader(0x7FE0, 0x0010, "OW", 16);
        for (uint16_t i = 0; i < 8; ++i) b.u16(static_cast<uint16_t>(i * 100));
    }
    return b.data;
}

struct MenuCommands : ::testing::Test {
    ViewerState state;
    void open(bool colour, bool overlay = false) {
        memory::deleteSettingSection(u"Image");
        memory::deleteSettingSection(u"Palette");
        memory::repaintCount = 0;
        state.host = &memory::host();
        ASSERT_TRUE(loadDicomBytes(imageFile(colour, overlay), state.file));
        ASSERT_TRUE(prepareViewerImage(state));
        ASSERT_TRUE(selectFrame(state, 0, true));
        state.hasImage = true;
        state.measurements.resize(1);
    }
    void TearDown() override {
        memory::deleteSettingSection(u"Image");
        memory::deleteSettingSection(u"Palette");
    }
    CommandOutcome run(uint32_t id) { return applyMenuCommand(state, id, buildContextMenu(state, true).presets); }
};

TEST_F(MenuCommands, SizeModesScrollToTheTopAndAreWritten) {
    open(false);
    for (uint32_t id : {9u, 8u, 7u}) {
        state.scrollY = 250;
        EXPECT_EQ(run(id), CommandOutcome::Done);
        EXPECT_EQ(state.sizeMode, static_cast<SizeMode>(id - 7));
        EXPECT_EQ(state.scrollY, 0);
        EXPECT_EQ(memory::readSettingInt(u"Image", u"Fit", -1), static_cast<int>(id - 7));
    }
    EXPECT_EQ(memory::repaintCount, 3);
}

TEST_F(MenuCommands, OverlayToolsAndClear) {
    open(false);
    EXPECT_EQ(run(11), CommandOutcome::Done);
    EXPECT_FALSE(state.showOverlay);
    EXPECT_EQ(memory::readSettingInt(u"Image", u"Info", -1), 0);
    (void)run(11);
    EXPECT_TRUE(state.showOverlay);
    EXPECT_EQ(memory::readSettingInt(u"Image", u"Info", -1), 1);
    for (uint32_t id : {15u, 16u, 17u, 14u}) {
        (void)run(id);
        EXPECT_EQ(state.tool, static_cast<ToolKind>(id - 14));
    }
    Measurement m;
    state.measurements[0] = {m, m};
    (void)run(18);
    EXPECT_TRUE(state.measurements[0].empty());
}

TEST_F(MenuCommands, OverlayPlanesShownHiddenAndShownAgain) {
    open(false, true);
    EXPECT_EQ(describe(buildContextMenu(state, true).entries), imageViewEntries(false, false, true, Planes::Shown));
    const std::vector<uint32_t> shown = state.displayPixels;
    ASSERT_EQ(shown.size(), 8u);
    for (size_t i : {1u, 6u}) EXPECT_EQ(shown[i], 0xFFFFFFu) << i;
    EXPECT_NE(shown[0], 0xFFFFFFu);
    EXPECT_NE(shown[2], 0xFFFFFFu);

    EXPECT_EQ(run(19), CommandOutcome::Done);
    EXPECT_FALSE(state.overlayPlanes.shown);
    EXPECT_EQ(memory::repaintCount, 1);
    EXPECT_EQ(describe(buildContextMenu(state, true).entries), imageViewEntries(false, false, true, Planes::Hidden));
    ViewerState plain;
    ASSERT_TRUE(loadDicomBytes(imageFile(false), plain.file));
    ASSERT_TRUE(prepareViewerImage(plain));
    ASSERT_TRUE(selectFrame(plain, 0, true));
    EXPECT_EQ(state.displayPixels, plain.displayPixels) << "hidden planes leave the plain picture";

    // The key does what the menu does.
    applyImageKey(state, KeyAction::ToggleOverlayPlanes, false);
    EXPECT_TRUE(state.overlayPlanes.shown);
    EXPECT_EQ(state.displayPixels, shown);
    EXPECT_EQ(memory::repaintCount, 2);

    // Window and palette changes keep the planes on top.
    (void)run(2003);
    EXPECT_EQ(state.displayPixels[1], 0xFFFFFFu);
    EXPECT_EQ(state.displayPixels[6], 0xFFFFFFu);
}

TEST_F(MenuCommands, OverlayPlanesOnColourImages) {
    open(true, true);
    EXPECT_EQ(describe(buildContextMenu(state, true).entries), imageViewEntries(true, false, true, Planes::Shown));
    ASSERT_EQ(state.displayPixels.size(), 2u);
    EXPECT_EQ(state.displayPixels[0], 0x0A141Eu);
    EXPECT_EQ(state.displayPixels[1], 0xFFFFFFu);
    (void)run(19);
    EXPECT_EQ(state.displayPixels[1], 0x28323Cu);
}

TEST_F(MenuCommands, InvertPresetsPalettesAndReset) {
    open(false);
    const std::vector<uint32_t> before = state.displayPixels;
    (void)run(10);
    EXPECT_TRUE(state.inverted);
    EXPECT_NE(state.displayPixels, before);
    (void)run(12);
    EXPECT_FALSE(state.inverted);
    EXPECT_EQ(state.displayPixels, before);

    // Preset 1 of CT is "Brain  (C 40, W 80)".
    (void)run(3001);
    EXPECT_EQ(state.windowCentre, 40.0);
    EXPECT_EQ(state.windowWidth, 80.0);
    EXPECT_NE(state.displayPixels, before);
    // The preset list given with the command decides, not the modality's.
    const std::vector<WindowPreset> own = {{u"Own", PresetKind::Fixed, 123, 45}};
    EXPECT_EQ(applyMenuCommand(state, 3000, own), CommandOutcome::Done);
    EXPECT_EQ(state.windowCentre, 123.0);
    EXPECT_EQ(applyMenuCommand(state, 3001, own), CommandOutcome::Done);
    EXPECT_EQ(state.windowCentre, 123.0) << "a preset past the list does nothing";

    (void)run(2003);
    EXPECT_EQ(state.paletteIndex, 3);
    EXPECT_EQ(memory::readSettingText(u"Palette", u"CT", u"", 128), u"Jet");
    (void)run(2008);
    EXPECT_EQ(state.paletteIndex, 3) << "no palette 8";
    EXPECT_EQ(memory::readSettingText(u"Palette", u"CT", u"", 128), u"Jet");
}

TEST_F(MenuCommands, ColourFramesIgnoreTheGreyScaleCommands) {
    open(true);
    const std::vector<uint32_t> before = state.displayPixels;
    const double centre = state.windowCentre;
    for (uint32_t id : {10u, 12u, 2001u, 3000u}) EXPECT_EQ(run(id), CommandOutcome::Done) << id;
    EXPECT_FALSE(state.inverted);
    EXPECT_EQ(state.paletteIndex, 0);
    EXPECT_EQ(state.windowCentre, centre);
    EXPECT_EQ(state.displayPixels, before);
    EXPECT_EQ(memory::readSettingText(u"Palette", u"OT", u"none", 128), u"none");
    (void)run(11);
    EXPECT_FALSE(state.showOverlay) << "the overlay works on colour images";
}

TEST_F(MenuCommands, ShellAndUnknownIdentifiers) {
    open(false);
    for (uint32_t id : {1u, 2u, 3u, 4u, 5u, 6u, 13u}) EXPECT_EQ(run(id), CommandOutcome::ShellCommand) << id;
    const ViewerState copy = state;
    for (uint32_t id : {0u, 21u, 99u, 1999u, 2100u, 2999u, 3100u, 65535u}) {
        EXPECT_EQ(run(id), CommandOutcome::Unknown) << id;
    }
    EXPECT_EQ(state.sizeMode, copy.sizeMode);
    EXPECT_EQ(state.tool, copy.tool);
    EXPECT_EQ(state.displayPixels, copy.displayPixels);
    EXPECT_EQ(memory::repaintCount, 0);
}

TEST_F(MenuCommands, ImageCommandsWithoutImageDoNothing) {
    open(false);
    state.hasImage = false;
    for (uint32_t id : {7u, 9u, 10u, 11u, 15u, 18u, 2001u, 3000u}) EXPECT_EQ(run(id), CommandOutcome::Done) << id;
    EXPECT_EQ(state.sizeMode, SizeMode::FitToWidth);
    EXPECT_EQ(state.tool, ToolKind::WindowLevel);
    EXPECT_TRUE(state.showOverlay);
    EXPECT_EQ(memory::readSettingInt(u"Image", u"Fit", -1), -1);
    EXPECT_EQ(memory::repaintCount, 0);
}

TEST_F(MenuCommands, KeysAndMenuShareTheActions) {
    open(false);
    state.scrollY = 99;
    applyImageKey(state, KeyAction::NextSizeMode, false);
    EXPECT_EQ(state.sizeMode, SizeMode::FitToWindow);
    EXPECT_EQ(state.scrollY, 0);
    (void)run(9);
    applyImageKey(state, KeyAction::NextSizeMode, false);
    EXPECT_EQ(state.sizeMode, SizeMode::FitToWidth);
    EXPECT_EQ(memory::readSettingInt(u"Image", u"Fit", -1), 0);
    applyImageKey(state, KeyAction::ToggleOverlay, false);
    (void)run(11);
    EXPECT_TRUE(state.showOverlay);
    EXPECT_EQ(memory::readSettingInt(u"Image", u"Info", -1), 1);
}

TEST(ContextMenuEntries, EveryPresetNameOnce) {
    for (const char* modality : {"CR", "DX", "MG", "CT", "MR", "PT", "US", ""}) {
        ViewerState state;
        state.hasImage = true;
        state.modality = modality;
        const ContextMenu menu = buildContextMenu(state, true);
        const std::vector<MenuEntry>& entries = subMenuNamed(menu, u"Window / level preset").children;
        ASSERT_EQ(entries.size(), menu.presets.size()) << modality;
        std::vector<std::u16string> names;
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].text, menu.presets[i].name) << modality;
            EXPECT_EQ(std::count(names.begin(), names.end(), entries[i].text), 0) << modality;
            names.push_back(entries[i].text);
        }
        // Nothing of the modality's list is lost: every name it holds is offered.
        for (const WindowPreset& preset : presetsForModality(modality)) {
            EXPECT_EQ(std::count(names.begin(), names.end(), preset.name), 1) << modality;
        }
    }
}

TEST_F(MenuCommands, TheChosenPresetIsCheckedWhileItsWindowHolds) {
    open(false);
    const auto checked = [&]() {
        std::vector<uint32_t> ids;
        const ContextMenu menu = buildContextMenu(state, true);  // the sub-menu lives in it
        for (const MenuEntry& e : subMenuNamed(menu, u"Window / level preset").children) {
            if (e.checked) ids.push_back(e.id);
        }
        return ids;
    };
    EXPECT_TRUE(checked().empty());
    (void)run(3001);  // "Brain  (C 40, W 80)"
    EXPECT_EQ(checked(), std::vector<uint32_t>{3001});
    // A preset computed from the frame is checked too, with the window it gave.
    const std::vector<WindowPreset> presets = buildContextMenu(state, true).presets;
    const uint32_t minMax = 3000 + static_cast<uint32_t>(presets.size()) - 3;
    ASSERT_EQ(presets[minMax - 3000].name, u"Auto min / max");
    (void)run(minMax);
    EXPECT_EQ(checked(), std::vector<uint32_t>{minMax});
    state.windowWidth += 10;  // a window/level drag
    EXPECT_TRUE(checked().empty());
}

TEST_F(MenuCommands, MonochromeOneShownAsMeantIsNotInverted) {
    open(false);
    state.image.photometricInterpretation = "MONOCHROME1";
    state.inverted = true;  // as the opening sets it: low values bright
    const auto invertEntry = [&]() {
        for (const MenuEntry& e : buildContextMenu(state, true).entries) {
            if (e.id == kCommandInvert) return e;
        }
        return MenuEntry();
    };
    EXPECT_FALSE(invertEntry().checked);
    (void)run(kCommandInvert);
    EXPECT_TRUE(invertEntry().checked) << "the user inverted it against its natural presentation";
}

}  // namespace
}  // namespace velmora
