// The next file in the same viewer: what is kept and what the new file decides.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicom/file_reader.h"
#include "display/frame_selection.h"
#include "display/viewer_setup.h"
#include "plugin/next_file.h"
#include "plugin/viewer_input.h"
#include "support/dicom_builder.h"

namespace velmora {
namespace {

// A 2 x 2 16-bit grey file of the modality with stored values 0 to 300 and a stored window.
std::vector<uint8_t> greyFile(const std::string& modality, const std::string& centre) {
    test::Bytes b = test::part10("1.2.840.10008.1.2.1");
    auto us = [&](uint16_t element, int value) { b.explicitHeader(0x0028, element, "US", 2).u16(static_cast<uint16_t>(value)); };
    b.explicitElement(0x0008, 0x0060, "CS", modality);
    us(0x0002, 1);
    b.explicitElement(0x0028, 0x0004, "CS", "MONOCHROME2 ");
    us(0x0010, 2);
    us(0x0011, 2);
    us(0x0100, 16);
    us(0x0101, 16);
    us(0x0103, 0);
    b.explicitElement(0x0028, 0x1050, "DS", centre);
    b.explicitElement(0x0028, 0x1051, "DS", "200 ");
    b.explicitHeader(0x7FE0, 0x0010, "OW", 8);
    for (int v : {0, 100, 200, 300}) b.u16(static_cast<uint16_t>(v));
    return b.data;
}

void open(ViewerState& state, const std::vector<uint8_t>& bytes) {
    ASSERT_TRUE(loadDicomBytes(bytes, state.file));
    ASSERT_TRUE(prepareViewerImage(state));
    ASSERT_TRUE(selectFrame(state, 0, true));
    state.hasImage = true;
}

TEST(NextFile, ViewSizeToolPaletteKeptAndTheUsersWindowOnTheSameModality) {
    struct Case {
        const char* name;
        bool dragged;
        const char* nextModality;
        double expectedCentre;
    };
    const Case cases[] = {
        {"dragged, same modality: the user's window", true, "CT", 0.0},
        {"dragged, other modality: the next file's", true, "MR", 150.0},
        {"not dragged: the next file's own", false, "CT", 150.0},
    };
    for (const Case& c : cases) {
        ViewerState state;
        open(state, greyFile("CT", "100 "));
        state.viewMode = ViewMode::Tags;
        state.sizeMode = SizeMode::ActualSize;
        state.tool = ToolKind::RectangleRoi;  // the window/level tool while dragging, then the rectangle
        state.paletteIndex = 4;
        state.showOverlay = false;
        if (c.dragged) {
            ViewLayout layout;
            state.tool = ToolKind::WindowLevel;
            ASSERT_TRUE(beginMouseDrag(state, layout, 10, 10));
            continueMouseDrag(state, layout, 10, 50);
            (void)endMouseDrag(state, layout);
            state.tool = ToolKind::RectangleRoi;
            ASSERT_TRUE(state.windowFromUser) << c.name;
        }
        const double userCentre = state.windowCentre;
        const KeptView kept = keepViewForNextFile(state);

        ViewerState next;
        open(next, greyFile(c.nextModality, "150 "));
        applyKeptView(next, kept);
        EXPECT_EQ(next.viewMode, ViewMode::Tags) << c.name;
        EXPECT_EQ(next.sizeMode, SizeMode::ActualSize) << c.name;
        EXPECT_EQ(next.tool, ToolKind::RectangleRoi) << c.name;
        EXPECT_EQ(next.paletteIndex, 4) << c.name;
        EXPECT_FALSE(next.showOverlay) << c.name;
        EXPECT_EQ(next.windowCentre, c.expectedCentre == 0.0 ? userCentre : c.expectedCentre) << c.name;
        EXPECT_FALSE(next.displayPixels.empty()) << c.name;
    }
}

}  // namespace
}  // namespace velmora
