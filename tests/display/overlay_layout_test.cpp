// The overlay's texts in the window: none on another (backings included), all inside the
// window, lines shortened in a narrow one.
#include <gtest/gtest.h>

#include "dicom/file_reader.h"
#include "display/label_placement.h"
#include "display/overlay_layout.h"
#include "support/dicom_builder.h"

namespace velmora {
namespace {

using test::Bytes;

// A fixed-pitch font of 8 x 16 pixels.
TextExtent measure(const std::u16string& text) { return {static_cast<int32_t>(text.size()) * 8, 16}; }

Bytes& text(Bytes& b, uint16_t group, uint16_t element, const char* vr, std::string value) {
    if (value.size() % 2 != 0) value.push_back(' ');
    b.explicitElement(group, element, vr, value);
    return b;
}

ViewerState fullState() {
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    text(b, 0x0008, 0x0020, "DA", "20240305");
    text(b, 0x0008, 0x1030, "LO", "CT CHEST ABDOMEN PELVIS WITH CONTRAST");
    text(b, 0x0008, 0x103E, "LO", "AXIAL 5MM SOFT TISSUE");
    text(b, 0x0010, 0x0010, "PN", "Longfamilyname^Longgivenname^Middle");
    text(b, 0x0010, 0x0020, "LO", "PID-0123456789");
    text(b, 0x0020, 0x0011, "IS", "3");
    text(b, 0x0020, 0x0013, "IS", "45");
    text(b, 0x0020, 0x0037, "DS", "1\\0\\0\\0\\1\\0");
    ViewerState state;
    EXPECT_TRUE(loadDicomBytes(b.data, state.file));
    state.modality = "CT";
    state.frame.width = 512;
    state.frame.height = 512;
    state.frameCount = 120;
    state.currentFrame = 60;
    state.windowCentre = 40;
    state.windowWidth = 400;
    state.tool = ToolKind::EllipseRoi;
    return state;
}

TEST(OverlayLayout, NothingOverlapsAndAllStaysInside) {
    const ViewerState state = fullState();
    const std::pair<int32_t, int32_t> windows[] = {{800, 600}, {420, 600}, {300, 220}, {1600, 1000}};
    for (const auto& [width, height] : windows) {
        ViewLayout layout;
        layout.clientWidth = width;
        layout.clientHeight = height;
        layout.zoom = 1.17;
        const OverlayPlan plan = planOverlay(state, layout, 16, measure);
        const std::string what = std::to_string(width) + "x" + std::to_string(height);
        // Three lines, two patient lines, three study lines, four letters.
        ASSERT_EQ(plan.items.size(), 12u) << what;
        std::vector<ScreenRect> boxes;
        for (const OverlayItem& item : plan.items) boxes.push_back(withBacking(item.rect));
        boxes.push_back(withBacking(plan.readout));
        for (size_t i = 0; i < boxes.size(); ++i) {
            const ScreenRect& box = boxes[i];
            EXPECT_TRUE(box.left >= 0 && box.top >= 0 && box.right <= width && box.bottom <= height)
                << what << " item " << i << " inside";
            for (size_t j = 0; j < i; ++j) EXPECT_FALSE(rectsIntersect(box, boxes[j])) << what << " items " << j << ", " << i;
        }
        for (const OverlayItem& item : plan.items) {
            EXPECT_LE(item.rect.right - item.rect.left, width - 16) << what;
            if (!item.cut) EXPECT_EQ(item.rect.right - item.rect.left, measure(item.text).width) << what;
        }
    }
}

TEST(OverlayLayout, NarrowWindowsShortenTheLines) {
    const ViewerState state = fullState();
    ViewLayout layout;
    layout.zoom = 1.17;
    layout.clientWidth = 1600;
    layout.clientHeight = 1000;
    const OverlayPlan wide = planOverlay(state, layout, 16, measure);
    EXPECT_EQ(wide.items[2].text, u"Tool: ROI ellipse   (drag; W = window/level, Backspace = undo, Del = clear)");
    EXPECT_EQ(wide.items[0].rect.left, 8);
    EXPECT_EQ(wide.items[0].rect.top, 6);
    layout.clientWidth = 420;
    const OverlayPlan narrow = planOverlay(state, layout, 16, measure);
    EXPECT_EQ(narrow.items[2].text, u"Tool: ROI ellipse   (W = window/level)");
    EXPECT_FALSE(narrow.items[2].cut);
    EXPECT_EQ(narrow.items[0].text, u"CT  512x512   frame 61/120   x1.17") << "it still fits";
    layout.clientWidth = 250;
    EXPECT_EQ(planOverlay(state, layout, 16, measure).items[0].text, u"CT 512x512  61/120  x1.17");
    layout.clientWidth = 120;
    const OverlayPlan tiny = planOverlay(state, layout, 16, measure);
    EXPECT_EQ(tiny.items[0].text, u"CT 61/120");
    EXPECT_EQ(tiny.items[2].text, u"ROI ellipse");
    // The patient's name, too long for half the window, is cut at the right margin.
    layout.clientWidth = 420;
    const OverlayPlan cut = planOverlay(state, layout, 16, measure);
    bool nameCut = false;
    for (const OverlayItem& item : cut.items) {
        if (item.text.rfind(u"Longfamilyname", 0) == 0) nameCut = item.cut && item.rect.right - item.rect.left == 210;
    }
    EXPECT_TRUE(nameCut);
}

TEST(OverlayLayout, PlainImageHasOnlyTheLines) {
    ViewerState state;
    state.isPlainImage = true;
    state.frame.width = 100;
    state.frame.height = 80;
    state.frame.isColour = true;
    ViewLayout layout;
    layout.clientWidth = 640;
    layout.clientHeight = 480;
    const OverlayPlan plan = planOverlay(state, layout, 16, measure);
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.readout.top, 480 - 6 - 16);
    EXPECT_EQ(plan.readout.bottom, 480 - 6);
}

}  // namespace
}  // namespace velmora
