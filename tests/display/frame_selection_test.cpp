// Opening a file into a viewer state and selecting frames.
#include <gtest/gtest.h>

#include "dicom/file_reader.h"
#include "display/frame_selection.h"
#include "display/viewer_setup.h"
#include "display/window_level.h"
#include "support/dicom_builder.h"
#include "support/memory_host.h"
#include "support/grey_frames.h"

namespace velmora {
namespace {

using memory::deleteSettingSection;
using memory::readSettingText;
using memory::writeSettingInt;
using memory::writeSettingText;

using test::Bytes;

Bytes& us(Bytes& b, uint16_t element, uint16_t value) {
    b.explicitHeader(0x0028, element, "US", 2).u16(value);
    return b;
}

// Two 3 x 2 frames of 16-bit samples, explicit VR little endian.
std::vector<uint8_t> twoFrameFile(const std::string& modality, const std::string& photometric, bool withUnits) {
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    b.explicitElement(0x0008, 0x0060, "CS", modality);
    b.explicitElement(0x0028, 0x0004, "CS", photometric);
    us(b, 0x0002, 1);
    b.explicitElement(0x0028, 0x0008, "IS", "2 ");
    us(b, 0x0010, 2);
    us(b, 0x0011, 3);
    b.explicitElement(0x0028, 0x0030, "DS", "0.5\\0.25");
    us(b, 0x0100, 16);
    us(b, 0x0101, 16);
    us(b, 0x0103, 0);
    if (withUnits) b.explicitElement(0x0028, 0x1054, "LO", "US");
    b.explicitHeader(0x7FE0, 0x0010, "OW", 24);
    for (uint16_t v : {0, 10, 20, 30, 40, 50}) b.u16(v);
    for (uint16_t v : {100, 200, 300, 400, 500, 1000}) b.u16(v);
    return b.data;
}

TEST(ViewerSetup, ReadsTheImageFacts) {
    deleteSettingSection(u"Palette");
    deleteSettingSection(u"Image");
    writeSettingInt(u"Image", u"Fit", 2);
    writeSettingInt(u"Image", u"Info", 0);
    ViewerState state;
    state.host = &memory::host();
    ASSERT_TRUE(loadDicomBytes(twoFrameFile("MG", "MONOCHROME1", true), state.file));
    ASSERT_TRUE(prepareViewerImage(state));
    EXPECT_EQ(state.modality, "MG");
    EXPECT_EQ(state.frameCount, 2);
    EXPECT_TRUE(state.inverted);
    EXPECT_TRUE(state.spacingKnown);
    EXPECT_EQ(state.rowSpacing, 0.5);
    EXPECT_EQ(state.columnSpacing, 0.25);
    EXPECT_EQ(state.valueUnit, u"US");
    EXPECT_EQ(state.measurements.size(), 2u);
    EXPECT_EQ(state.sizeMode, SizeMode::ActualSize);
    EXPECT_FALSE(state.showOverlay);
    EXPECT_EQ(state.paletteIndex, 0);
    deleteSettingSection(u"Image");

    ViewerState ct;

    ct.host = &memory::host();
    ASSERT_TRUE(loadDicomBytes(twoFrameFile("CT", "MONOCHROME2", true), ct.file));
    ASSERT_TRUE(prepareViewerImage(ct));
    EXPECT_EQ(ct.valueUnit, u"HU");
    EXPECT_FALSE(ct.inverted);

    ViewerState pet;

    pet.host = &memory::host();
    ASSERT_TRUE(loadDicomBytes(twoFrameFile("PT", "MONOCHROME2", false), pet.file));
    ASSERT_TRUE(prepareViewerImage(pet));
    EXPECT_EQ(pet.paletteIndex, 2);  // "Hot Iron (PET)" by default
    EXPECT_EQ(pet.valueUnit, u"");
}

TEST(SelectFrame, ResetChoosesTheDefaultWindowAndSteppingKeepsIt) {
    ViewerState state;
    state.host = &memory::host();
    ASSERT_TRUE(loadDicomBytes(twoFrameFile("OT", "MONOCHROME2", false), state.file));
    ASSERT_TRUE(prepareViewerImage(state));
    ASSERT_TRUE(selectFrame(state, 0, true));
    EXPECT_EQ(state.currentFrame, 0);
    EXPECT_EQ(state.statistics.minValue, 0);
    EXPECT_EQ(state.statistics.maxValue, 50);
    EXPECT_EQ(state.windowCentre, 25);  // minimum to maximum
    EXPECT_EQ(state.windowWidth, 50);
    ASSERT_EQ(state.displayPixels.size(), 6u);
    EXPECT_EQ(state.displayPixels[0], 0u);
    EXPECT_EQ(state.displayPixels[5], 0xFFFFFFu);

    ASSERT_TRUE(selectFrame(state, 1, false));
    EXPECT_EQ(state.currentFrame, 1);
    EXPECT_EQ(state.statistics.maxValue, 1000);      // statistics follow the frame
    EXPECT_EQ(state.windowCentre, 25);    // the window stays
    EXPECT_EQ(state.displayPixels[0], 0xFFFFFFu);

    const std::vector<uint32_t> shown = state.displayPixels;
    EXPECT_FALSE(selectFrame(state, 2, false));
    EXPECT_FALSE(selectFrame(state, -1, true));
    EXPECT_EQ(state.currentFrame, 1);
    EXPECT_EQ(greySample(state.frame, 5), 1000.0f);
    EXPECT_EQ(state.displayPixels, shown);
}

// Two 3 x 2 frames whose Frame VOI LUT and Pixel Measures macros differ (PS3.3 C.7.6.16): frame 0
// has its own window and the shared spacing, frame 1 the shared window and its own spacing; a
// decoy window and spacing at the top level lose to both.
std::vector<uint8_t> enhancedTwoFrameFile() {
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    b.explicitElement(0x0008, 0x0060, "CS", "MR");
    b.explicitElement(0x0028, 0x0004, "CS", "MONOCHROME2 ");
    us(b, 0x0002, 1);
    b.explicitElement(0x0028, 0x0008, "IS", "2 ");
    us(b, 0x0010, 2);
    us(b, 0x0011, 3);
    b.explicitElement(0x0028, 0x0030, "DS", "9\\9 ");
    us(b, 0x0100, 16);
    us(b, 0x0101, 16);
    us(b, 0x0103, 0);
    b.explicitElement(0x0028, 0x1050, "DS", "0 ");
    b.explicitElement(0x0028, 0x1051, "DS", "1 ");
    const auto voi = [&](const std::string& centre, const std::string& width) {
        b.explicitHeader(0x0028, 0x9132, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
        b.explicitElement(0x0028, 0x1050, "DS", centre);
        b.explicitElement(0x0028, 0x1051, "DS", width);
        b.itemEnd().sequenceEnd();
    };
    const auto measures = [&](const std::string& spacing) {
        b.explicitHeader(0x0028, 0x9110, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
        b.explicitElement(0x0028, 0x0030, "DS", spacing);
        b.itemEnd().sequenceEnd();
    };
    b.explicitHeader(0x5200, 0x9229, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
    voi("500 ", "1000");
    measures("1\\0.5 ");
    b.itemEnd().sequenceEnd();
    b.explicitHeader(0x5200, 0x9230, "SQ", 0xFFFFFFFF);
    b.item(0xFFFFFFFF);
    voi("20", "40");
    b.itemEnd();
    b.item(0xFFFFFFFF);
    measures("0.25\\0.25 ");
    b.itemEnd();
    b.sequenceEnd();
    b.explicitHeader(0x7FE0, 0x0010, "OW", 24);
    for (uint16_t v : {0, 10, 20, 30, 40, 50}) b.u16(v);
    for (uint16_t v : {100, 200, 300, 400, 500, 1000}) b.u16(v);
    return b.data;
}

TEST(SelectFrame, EachFrameHasItsOwnWindowAndSpacing) {
    ViewerState state;
    state.host = &memory::host();
    ASSERT_TRUE(loadDicomBytes(enhancedTwoFrameFile(), state.file));
    ASSERT_TRUE(prepareViewerImage(state));
    ASSERT_TRUE(selectFrame(state, 0, true));
    EXPECT_EQ(state.windowCentre, 20);  // the first shown frame's window opens the viewer
    EXPECT_EQ(state.windowWidth, 40);
    EXPECT_EQ(state.rowSpacing, 1.0);
    EXPECT_EQ(state.columnSpacing, 0.5);
    EXPECT_DOUBLE_EQ(state.pixelAspect, 2.0);

    ASSERT_TRUE(selectFrame(state, 1, false));
    EXPECT_EQ(state.windowCentre, 20);  // stepping keeps the window in use
    EXPECT_EQ(state.rowSpacing, 0.25);  // distances use the frame's own spacing
    EXPECT_EQ(state.columnSpacing, 0.25);
    EXPECT_DOUBLE_EQ(state.pixelAspect, 1.0);
    resetWindowLevel(state);
    EXPECT_EQ(state.windowCentre, 500);  // reset takes the current frame's own window
    EXPECT_EQ(state.windowWidth, 1000);

    // Opened on the second frame: its window from the start.
    ViewerState second;
    second.host = &memory::host();
    ASSERT_TRUE(loadDicomBytes(enhancedTwoFrameFile(), second.file));
    ASSERT_TRUE(prepareViewerImage(second));
    ASSERT_TRUE(selectFrame(second, 1, true));
    EXPECT_EQ(second.windowCentre, 500);
}

TEST(SelectFrame, PlainImageIsCopied) {
    ViewerState state;
    state.host = &memory::host();
    state.isPlainImage = true;
    state.plainImage.width = 2;
    state.plainImage.height = 1;
    state.plainImage.isColour = true;
    state.plainImage.rgb = {10, 20, 30, 40, 50, 60};
    state.windowCentre = 7;
    ASSERT_TRUE(selectFrame(state, 0, true));
    EXPECT_EQ(state.displayPixels, (std::vector<uint32_t>{0x0A141E, 0x28323C}));
    EXPECT_EQ(state.windowCentre, 7);  // colour frames keep statistics and window

    state.plainImage.isColour = false;
    state.plainImage.rgb.clear();
    state.plainImage.samples = {4, 8};
    ASSERT_TRUE(selectFrame(state, 0, true));
    EXPECT_EQ(state.windowCentre, 6);
    EXPECT_EQ(state.windowWidth, 4);
}

}  // namespace
}  // namespace velmora
