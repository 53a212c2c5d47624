// Keys, frame stepping, the mouse drags and the wheel of the viewer, without windows.
#include <gtest/gtest.h>

#include "dicom/file_reader.h"
#include "display/frame_selection.h"
#include "display/measurement.h"
#include "display/palettes.h"
#include "display/view_layout.h"
#include "display/viewer_setup.h"
#include "plugin/viewer_input.h"
#include "support/dicom_builder.h"
#include "support/memory_host.h"
#include "support/grey_frames.h"

namespace velmora {
namespace {

using test::Bytes;

Bytes& us(Bytes& b, uint16_t element, uint16_t value) {
    b.explicitHeader(0x0028, element, "US", 2).u16(value);
    return b;
}

// Three 4 x 2 grey frames, explicit VR little endian; frame f holds f * 100 + pixel index.
std::vector<uint8_t> threeFrameFile() {
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    b.explicitElement(0x0008, 0x0060, "CS", "OT");
    b.explicitElement(0x0028, 0x0004, "CS", "MONOCHROME2");
    us(b, 0x0002, 1);
    b.explicitElement(0x0028, 0x0008, "IS", "3 ");
    us(b, 0x0010, 2);
    us(b, 0x0011, 4);
    us(b, 0x0100, 16);
    us(b, 0x0101, 16);
    us(b, 0x0103, 0);
    b.explicitHeader(0x7FE0, 0x0010, "OW", 48);
    for (uint16_t f = 0; f < 3; ++f) {
        for (uint16_t i = 0; i < 8; ++i) b.u16(static_cast<uint16_t>(f * 100 + i));
    }
    return b.data;
}

struct ViewerInput : ::testing::Test {
    ViewerState state;
    void SetUp() override {
        memory::deleteSettingSection(u"Image");
        memory::deleteSettingSection(u"Palette");
        memory::repaintCount = 0;
        state.host = &memory::host();
        ASSERT_TRUE(loadDicomBytes(threeFrameFile(), state.file));
        ASSERT_TRUE(prepareViewerImage(state));
        ASSERT_TRUE(selectFrame(state, 0, true));
        state.hasImage = true;
    }
    void TearDown() override {
        memory::deleteSettingSection(u"Image");
        memory::deleteSettingSection(u"Palette");
    }
    // A 40 x 20 client area: fit to width gives zoom 10.
    ViewLayout layout() const { return computeLayout(state, 40, 20); }
};

TEST(ViewerKeyAction, TableAndModifiers) {
    const KeyModifiers none;
    struct Case {
        uint32_t key;
        KeyAction action;
    };
    const Case cases[] = {
        {0x08, KeyAction::RemoveLastMeasurement}, {0x20, KeyAction::ResetWindow}, {0x21, KeyAction::PageUp},
        {0x22, KeyAction::PageDown},              {0x23, KeyAction::ScrollToEnd}, {0x24, KeyAction::ScrollToTop},
        {0x25, KeyAction::PreviousFrame},         {0x26, KeyAction::LineUp},      {0x27, KeyAction::NextFrame},
        {0x28, KeyAction::LineDown},              {0x2E, KeyAction::ClearMeasurements},
        {'D', KeyAction::ToolDistance},           {'E', KeyAction::ToolEllipse},  {'I', KeyAction::ToggleOverlay},
        {'M', KeyAction::NextPalette},            {'R', KeyAction::ToolRectangle}, {'V', KeyAction::ToggleInvert},
        {'W', KeyAction::ToolWindowLevel},        {'Z', KeyAction::NextSizeMode}, {0x09, KeyAction::ToggleView},
        {'L', KeyAction::NextFileVoi},            {'O', KeyAction::ToggleOverlayPlanes},
        {'A', KeyAction::None},                   {'1', KeyAction::None},          {0x1B, KeyAction::None},
    };
    for (const Case& c : cases) EXPECT_EQ(viewerKeyAction(c.key, none, ViewMode::Image, true), c.action) << c.key;

    KeyModifiers alt;
    alt.alt = true;
    EXPECT_EQ(viewerKeyAction(0x09, alt, ViewMode::Image, true), KeyAction::None);
    EXPECT_EQ(viewerKeyAction('Z', alt, ViewMode::Image, true), KeyAction::None);
    KeyModifiers ctrl;
    ctrl.ctrl = true;
    EXPECT_EQ(viewerKeyAction('C', ctrl, ViewMode::Image, true), KeyAction::CopyImage);
    EXPECT_EQ(viewerKeyAction('Z', ctrl, ViewMode::Image, true), KeyAction::None);
    EXPECT_EQ(viewerKeyAction(0x09, ctrl, ViewMode::Image, true), KeyAction::ToggleView);
    // Ctrl+Home and Ctrl+End go to the first and last frame; Home and End keep scrolling.
    EXPECT_EQ(viewerKeyAction(0x24, ctrl, ViewMode::Image, true), KeyAction::FirstFrame);
    EXPECT_EQ(viewerKeyAction(0x23, ctrl, ViewMode::Image, true), KeyAction::LastFrame);
    EXPECT_EQ(viewerKeyAction(0x24, ctrl, ViewMode::Tags, true), KeyAction::None) << "the edit control's own Ctrl+Home";
    // The tags view, or no image: only Tab, and Tab only with an image.
    EXPECT_EQ(viewerKeyAction(0x09, none, ViewMode::Tags, true), KeyAction::ToggleView);
    EXPECT_EQ(viewerKeyAction('Z', none, ViewMode::Tags, true), KeyAction::None);
    EXPECT_EQ(viewerKeyAction('C', ctrl, ViewMode::Tags, true), KeyAction::None) << "the edit control copies its text";
    EXPECT_EQ(viewerKeyAction(0x09, none, ViewMode::Tags, false), KeyAction::None);
    EXPECT_EQ(viewerKeyAction(0x25, none, ViewMode::Image, false), KeyAction::None);
}

TEST(HostKeys, ForwardedAndSwallowed) {
    const KeyModifiers none;
    for (uint32_t key : {0x1Bu, 0x31u, 0x37u, 0x4Eu, 0x50u, 0x70u, 0x7Bu}) EXPECT_TRUE(isHostKey(key, none)) << key;
    for (uint32_t key : {0x30u, 0x38u, 0x4Du, 0x6Fu, 0x7Cu, 0x09u}) EXPECT_FALSE(isHostKey(key, none)) << key;
    KeyModifiers ctrl;
    ctrl.ctrl = true;
    KeyModifiers alt;
    alt.alt = true;
    EXPECT_FALSE(isHostKey(0x1B, ctrl));
    EXPECT_FALSE(isHostKey(0x70, alt));
    KeyModifiers shift;
    shift.shift = true;
    EXPECT_TRUE(isHostKey('N', shift));
    // Shift+F10 opens the context menu; F10 alone stays the Lister's.
    EXPECT_FALSE(isHostKey(0x79, shift));
    EXPECT_TRUE(isHostKey(0x79, none));
    EXPECT_TRUE(isContextMenuKey(0x79, shift));
    EXPECT_FALSE(isContextMenuKey(0x79, none));
    EXPECT_TRUE(isContextMenuKey(0x5D, none));
    EXPECT_TRUE(isContextMenuKey(0x5D, shift));
    EXPECT_FALSE(isContextMenuKey(0x5D, ctrl));
    EXPECT_FALSE(isContextMenuKey(0x79, alt));
    for (uint32_t c : {0x31u, 0x37u, 0x4Eu, 0x50u, 0x6Eu, 0x70u, 27u, 9u}) EXPECT_TRUE(isSwallowedCharacter(c)) << c;
    for (uint32_t c : {0x30u, 0x38u, 0x61u, 0x4Du, 13u, 0x20u}) EXPECT_FALSE(isSwallowedCharacter(c)) << c;
}

TEST_F(ViewerInput, ScrollKeys) {
    applyImageKey(state, KeyAction::PageDown, false);
    EXPECT_EQ(state.scrollY, 400);
    applyImageKey(state, KeyAction::LineUp, false);
    EXPECT_EQ(state.scrollY, 340);
    applyImageKey(state, KeyAction::LineDown, false);
    applyImageKey(state, KeyAction::PageUp, false);
    EXPECT_EQ(state.scrollY, 0);
    applyImageKey(state, KeyAction::ScrollToEnd, false);
    EXPECT_EQ(state.scrollY, 0x40000000);
    applyImageKey(state, KeyAction::ScrollToTop, false);
    EXPECT_EQ(state.scrollY, 0);
    EXPECT_EQ(memory::repaintCount, 6);
}

TEST_F(ViewerInput, ToolsOverlayAndSizeModeWriteSettings) {
    applyImageKey(state, KeyAction::ToolEllipse, false);
    EXPECT_EQ(state.tool, ToolKind::EllipseRoi);
    applyImageKey(state, KeyAction::ToolRectangle, false);
    EXPECT_EQ(state.tool, ToolKind::RectangleRoi);
    applyImageKey(state, KeyAction::ToolDistance, false);
    EXPECT_EQ(state.tool, ToolKind::Distance);
    applyImageKey(state, KeyAction::ToolWindowLevel, false);
    EXPECT_EQ(state.tool, ToolKind::WindowLevel);

    applyImageKey(state, KeyAction::ToggleOverlay, false);
    EXPECT_FALSE(state.showOverlay);
    EXPECT_EQ(memory::readSettingInt(u"Image", u"Info", 7), 0);
    applyImageKey(state, KeyAction::ToggleOverlay, false);
    EXPECT_EQ(memory::readSettingInt(u"Image", u"Info", 7), 1);

    state.scrollY = 50;
    for (int expected : {1, 2, 0}) {
        applyImageKey(state, KeyAction::NextSizeMode, false);
        EXPECT_EQ(state.sizeMode, sizeModeFromSetting(expected));
        EXPECT_EQ(state.scrollY, 0);
        EXPECT_EQ(memory::readSettingInt(u"Image", u"Fit", 7), expected);
    }
}

TEST_F(ViewerInput, PaletteAndInversionOnGreyOnly) {
    const uint32_t before = state.displayPixels[0];
    applyImageKey(state, KeyAction::ToggleInvert, false);
    EXPECT_TRUE(state.inverted);
    EXPECT_NE(state.displayPixels[0], before);
    applyImageKey(state, KeyAction::NextPalette, false);
    EXPECT_EQ(state.paletteIndex, 1);
    EXPECT_EQ(memory::readSettingText(u"Palette", u"OT", u"", 128), u"Hot");
    state.paletteIndex = 7;
    applyImageKey(state, KeyAction::NextPalette, false);
    EXPECT_EQ(state.paletteIndex, 0);

    state.frame.isColour = true;
    applyImageKey(state, KeyAction::NextPalette, false);
    applyImageKey(state, KeyAction::ToggleInvert, false);
    EXPECT_EQ(state.paletteIndex, 0);
    EXPECT_TRUE(state.inverted);
}

TEST_F(ViewerInput, FrameSteppingKeepsTheWindowAndStopsAtTheEnds) {
    state.windowCentre = 123.0;
    state.windowWidth = 45.0;
    applyImageKey(state, KeyAction::PreviousFrame, false);
    EXPECT_EQ(state.currentFrame, 0);
    EXPECT_EQ(memory::repaintCount, 0) << "nothing happens at the first frame";
    applyImageKey(state, KeyAction::NextFrame, false);
    EXPECT_EQ(state.currentFrame, 1);
    EXPECT_EQ(greySample(state.frame, 0), 100.0f);
    EXPECT_EQ(state.windowCentre, 123.0);
    EXPECT_EQ(state.windowWidth, 45.0);
    stepFrame(state, 99);
    EXPECT_EQ(state.currentFrame, 2);
    applyImageKey(state, KeyAction::NextFrame, false);
    EXPECT_EQ(state.currentFrame, 2);
    stepFrame(state, -5);
    EXPECT_EQ(state.currentFrame, 0);
    applyImageKey(state, KeyAction::LastFrame, false);
    EXPECT_EQ(state.currentFrame, 2);
    EXPECT_EQ(state.windowCentre, 123.0);
    state.scrollY = 77;
    applyImageKey(state, KeyAction::FirstFrame, false);
    EXPECT_EQ(state.currentFrame, 0);
    EXPECT_EQ(state.scrollY, 77) << "frames change, the scroll position stays";
}

TEST_F(ViewerInput, FailingFrameKeepsThePreviousOne) {
    stepFrame(state, 1);
    // Frame 2 cannot be extracted any more once the pixel data is cut short.
    state.frameCount = 4;
    stepFrame(state, 3);
    EXPECT_EQ(state.currentFrame, 1);
    EXPECT_EQ(greySample(state.frame, 0), 100.0f);
}

TEST_F(ViewerInput, WindowLevelDrag) {
    const ViewLayout view = layout();
    state.windowCentre = 100.0;
    state.windowWidth = 50.0;
    ASSERT_TRUE(beginMouseDrag(state, view, 10, 10));
    EXPECT_TRUE(state.levelDragActive);
    // Range 0..7 on frame 0: step = max(7, 1) / 600.
    continueMouseDrag(state, view, 70, 40);
    const double step = 7.0 / 600.0;
    EXPECT_DOUBLE_EQ(state.windowWidth, 50.0 + 60 * step);
    EXPECT_DOUBLE_EQ(state.windowCentre, 100.0 + 30 * step);
    continueMouseDrag(state, view, -100000, 10);
    EXPECT_DOUBLE_EQ(state.windowWidth, step * 0.01 + 1e-6) << "the width keeps a floor";
    EXPECT_TRUE(endMouseDrag(state, view));
    EXPECT_FALSE(state.levelDragActive);
    EXPECT_FALSE(endMouseDrag(state, view));

    state.frame.isColour = true;
    EXPECT_FALSE(beginMouseDrag(state, view, 1, 1)) << "no window/level on colour frames";
    EXPECT_FALSE(state.levelDragActive);
}

TEST_F(ViewerInput, LKeyCyclesTheFileChoicesAndADragLeavesTheLut) {
    VoiLut lut;
    lut.firstMapped = 0;
    lut.bits = 8;
    lut.entries = {255, 0};
    state.frameDisplay.luts.push_back(lut);
    state.frameDisplay.windows.push_back({3, 6, u"W"});
    applyImageKey(state, KeyAction::NextFileVoi, false);
    EXPECT_EQ(state.voiLut, 0);
    EXPECT_EQ(state.displayPixels[0], 0xFFFFFFu);  // the LUT maps 0 to its top
    EXPECT_EQ(state.activePreset, u"VOI LUT 1");  // the menu's check follows the key
    applyImageKey(state, KeyAction::NextFileVoi, false);
    EXPECT_EQ(state.voiLut, -1);
    EXPECT_EQ(state.windowCentre, 3);
    EXPECT_EQ(state.activePreset, u"W  (C 3, W 6)");
    applyImageKey(state, KeyAction::NextFileVoi, false);
    EXPECT_EQ(state.voiLut, 0);
    EXPECT_GE(memory::repaintCount, 3);

    // A window/level drag shapes a window from the LUT's input range.
    const ViewLayout view = layout();
    ASSERT_TRUE(beginMouseDrag(state, view, 10, 10));
    continueMouseDrag(state, view, 12, 10);
    EXPECT_EQ(state.voiLut, -1);
    EXPECT_NEAR(state.windowCentre, 1.0, 1e-9);  // entries 0 and 1: centre 1, width 2
    EXPECT_TRUE(endMouseDrag(state, view));
}

// Rows twice as far apart as columns: a row is twice as tall on screen, both ways of the mapping.
TEST_F(ViewerInput, PositionsFollowTheTrueShape) {
    state.pixelAspect = 2.0;
    const ViewLayout view = computeLayout(state, 40, 20);  // 4 x 2 frame: fit to width, zoom 10
    ASSERT_DOUBLE_EQ(view.zoom, 10.0);
    ASSERT_DOUBLE_EQ(view.zoomY, 20.0);
    const ImagePoint point = imagePosition(state, view, 25, 30);
    EXPECT_DOUBLE_EQ(point.x, 2.5);
    EXPECT_DOUBLE_EQ(point.y, 1.5);
    Measurement m;
    m.x0 = 2.5;
    m.y0 = 1.5;
    m.x1 = 0;
    m.y1 = 0;
    const MeasurementShape shape = measurementShape(view, 0, m);
    EXPECT_EQ(shape.first, (ScreenPoint{25, 30}));
    // The four-pixel rule counts screen pixels down too: 3 are dropped, 4 kept.
    state.tool = ToolKind::Distance;
    ASSERT_TRUE(beginMouseDrag(state, view, 10, 10));
    continueMouseDrag(state, view, 10, 13);
    ASSERT_TRUE(endMouseDrag(state, view));
    EXPECT_TRUE(state.measurements[0].empty());
    ASSERT_TRUE(beginMouseDrag(state, view, 10, 10));
    continueMouseDrag(state, view, 10, 14);
    ASSERT_TRUE(endMouseDrag(state, view));
    EXPECT_EQ(state.measurements[0].size(), 1u);
}

TEST_F(ViewerInput, MeasurementDragKeepsOnlyFourScreenPixelsOrMore) {
    const ViewLayout view = layout();  // zoom 10
    ASSERT_DOUBLE_EQ(view.zoom, 10.0);
    state.tool = ToolKind::RectangleRoi;
    ASSERT_TRUE(beginMouseDrag(state, view, 5, 5));
    EXPECT_TRUE(state.measuring);
    EXPECT_EQ(state.pending.kind, MeasurementKind::RectangleRoi);
    continueMouseDrag(state, view, 8, 5);  // 3 screen pixels
    EXPECT_TRUE(endMouseDrag(state, view));
    EXPECT_TRUE(state.measurements[0].empty());

    ASSERT_TRUE(beginMouseDrag(state, view, 5, 5));
    continueMouseDrag(state, view, 9, 5);  // 4 screen pixels
    EXPECT_TRUE(endMouseDrag(state, view));
    ASSERT_EQ(state.measurements[0].size(), 1u);
    EXPECT_DOUBLE_EQ(state.measurements[0][0].x0, 0.5);
    EXPECT_DOUBLE_EQ(state.measurements[0][0].x1, 0.9);

    // The image position is limited to the frame.
    ASSERT_TRUE(beginMouseDrag(state, view, -50, 500));
    EXPECT_DOUBLE_EQ(state.pending.x0, 0.0);
    EXPECT_DOUBLE_EQ(state.pending.y0, 2.0);
    continueMouseDrag(state, view, 39, 0);
    EXPECT_TRUE(endMouseDrag(state, view));
    ASSERT_EQ(state.measurements[0].size(), 2u);
    EXPECT_EQ(state.measurements[0][1].pixelCount, 8) << "the whole 4 x 2 frame";

    applyImageKey(state, KeyAction::RemoveLastMeasurement, false);
    ASSERT_EQ(state.measurements[0].size(), 1u);
    state.measurements[2].push_back(Measurement());
    applyImageKey(state, KeyAction::ClearMeasurements, false);
    EXPECT_TRUE(state.measurements[0].empty());
    EXPECT_EQ(state.measurements[2].size(), 1u);
    applyImageKey(state, KeyAction::ClearMeasurements, true);
    EXPECT_TRUE(state.measurements[2].empty());
    applyImageKey(state, KeyAction::RemoveLastMeasurement, false);  // empty list: nothing
}

TEST_F(ViewerInput, FourScreenPixelDragIsKeptAtAFractionalZoom) {
    // At zoom 2.5 the image positions 0.8 and 2.4 lie 4 screen pixels apart, but their
    // difference times the zoom comes out a hair below 4 in binary floating point.
    const ViewLayout view = computeLayout(state, 10, 20);
    ASSERT_DOUBLE_EQ(view.zoom, 2.5);
    state.tool = ToolKind::Distance;
    ASSERT_TRUE(beginMouseDrag(state, view, 2, 5));
    continueMouseDrag(state, view, 5, 5);  // 3 screen pixels
    EXPECT_TRUE(endMouseDrag(state, view));
    EXPECT_TRUE(state.measurements[0].empty());
    ASSERT_TRUE(beginMouseDrag(state, view, 2, 5));
    continueMouseDrag(state, view, 6, 5);  // 4 screen pixels
    EXPECT_TRUE(endMouseDrag(state, view));
    EXPECT_EQ(state.measurements[0].size(), 1u);
}

TEST_F(ViewerInput, LostCaptureEndsTheDragWithoutAMeasurement) {
    const ViewLayout view = layout();
    state.tool = ToolKind::Distance;
    ASSERT_TRUE(beginMouseDrag(state, view, 0, 0));
    continueMouseDrag(state, view, 30, 10);
    EXPECT_TRUE(cancelMouseDrag(state));
    EXPECT_FALSE(state.measuring);
    EXPECT_TRUE(state.measurements[0].empty());
    EXPECT_FALSE(endMouseDrag(state, view)) << "a late button-up finds no drag";
    state.tool = ToolKind::WindowLevel;
    ASSERT_TRUE(beginMouseDrag(state, view, 0, 0));
    EXPECT_TRUE(cancelMouseDrag(state));
    EXPECT_FALSE(state.levelDragActive);
    EXPECT_FALSE(cancelMouseDrag(state));
}

TEST_F(ViewerInput, WheelStepsFramesWhenTheImageFitsElseScrolls) {
    ViewLayout fits = layout();  // 40 x 20 image in 40 x 20
    wheelInImage(state, fits, -120, false);
    EXPECT_EQ(state.currentFrame, 1);
    wheelInImage(state, fits, 30, false);  // a fine wheel still steps a frame
    EXPECT_EQ(state.currentFrame, 0);

    ViewLayout tall = computeLayout(state, 40, 10);  // 40 x 20 image in 40 x 10
    wheelInImage(state, tall, -240, false);
    EXPECT_EQ(state.currentFrame, 0);
    EXPECT_EQ(state.scrollY, 160);
    wheelInImage(state, tall, 60, false);
    EXPECT_EQ(state.scrollY, 160) << "less than a notch does not scroll";
    wheelInImage(state, tall, -120, true);
    EXPECT_EQ(state.currentFrame, 1) << "Shift+wheel steps frames";
    state.frameCount = 1;
    wheelInImage(state, fits, 120, false);
    EXPECT_EQ(state.scrollY, 80);
}

TEST(WheelFontHeight, OneUnitWithinSixToSeventyTwo) {
    EXPECT_EQ(wheelFontHeight(-13, 120), -14);
    EXPECT_EQ(wheelFontHeight(-13, -120), -12);
    EXPECT_EQ(wheelFontHeight(13, 120), -14);
    EXPECT_EQ(wheelFontHeight(-6, -120), -6);
    EXPECT_EQ(wheelFontHeight(-72, 120), -72);
    EXPECT_EQ(wheelFontHeight(0, 0), -6);
    EXPECT_EQ(wheelFontHeight(INT32_MIN, 120), -72);
}

}  // namespace
}  // namespace velmora
