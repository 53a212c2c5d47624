// Label placement: no two labels overlap, none overlaps reserved text, all stay in the window.
#include <gtest/gtest.h>

#include <random>

#include "display/label_placement.h"

namespace velmora {
namespace {

void expectTidy(const std::vector<ScreenRect>& wanted, const std::vector<ScreenRect>& reserved,
                const std::vector<ScreenRect>& placed, int32_t width, int32_t height, const std::string& what) {
    ASSERT_EQ(placed.size(), wanted.size()) << what;
    for (size_t i = 0; i < placed.size(); ++i) {
        const ScreenRect& box = placed[i];
        EXPECT_EQ(box.right - box.left, wanted[i].right - wanted[i].left) << what << " box " << i << " keeps its size";
        EXPECT_EQ(box.bottom - box.top, wanted[i].bottom - wanted[i].top) << what << " box " << i;
        EXPECT_TRUE(box.left >= 0 && box.top >= 0 && box.right <= width && box.bottom <= height)
            << what << " box " << i << " inside the window";
        for (size_t j = 0; j < i; ++j) EXPECT_FALSE(rectsIntersect(box, placed[j])) << what << " boxes " << j << ", " << i;
        for (const ScreenRect& r : reserved) EXPECT_FALSE(rectsIntersect(box, r)) << what << " box " << i << " on text";
    }
}

TEST(LabelPlacement, FreePlacesAreKept) {
    const std::vector<ScreenRect> wanted = {{10, 10, 60, 30}, {100, 10, 150, 30}};
    EXPECT_EQ(placeLabels(wanted, {}, 400, 300), wanted);
}

TEST(LabelPlacement, OverlapsAndEdges) {
    struct Case {
        const char* what;
        std::vector<ScreenRect> wanted;
        std::vector<ScreenRect> reserved;
        int32_t width, height;
    };
    const Case cases[] = {
        {"same place twice", {{50, 50, 150, 110}, {50, 50, 150, 110}}, {}, 400, 300},
        {"three stacked on one point", {{50, 50, 150, 110}, {52, 52, 152, 112}, {54, 54, 154, 114}}, {}, 400, 300},
        {"beyond the right and bottom edges", {{380, 280, 480, 340}, {390, 290, 490, 350}}, {}, 400, 300},
        {"beyond the left and top edges", {{-40, -20, 60, 40}, {-30, -10, 70, 50}}, {}, 400, 300},
        {"over the overlay text", {{0, 0, 100, 60}}, {{8, 6, 300, 22}, {8, 24, 300, 40}}, 400, 300},
        {"a narrow quick-view panel", {{10, 100, 190, 170}, {20, 110, 200, 180}, {30, 120, 210, 190}}, {{8, 6, 200, 22}},
         220, 420},
    };
    for (const Case& c : cases) expectTidy(c.wanted, c.reserved, placeLabels(c.wanted, c.reserved, c.width, c.height),
                                           c.width, c.height, c.what);
}

TEST(LabelPlacement, ManyLabelsThatFit) {
    std::mt19937 random(7);
    std::uniform_int_distribution<int32_t> x(-50, 800);
    std::uniform_int_distribution<int32_t> y(-50, 600);
    std::vector<ScreenRect> wanted;
    for (int i = 0; i < 20; ++i) {
        const int32_t left = x(random);
        const int32_t top = y(random);
        wanted.push_back({left, top, left + 120, top + 75});  // a five-line ROI label
    }
    const std::vector<ScreenRect> reserved = {{8, 6, 500, 22}, {8, 24, 400, 40}, {8, 578, 300, 594}};
    expectTidy(wanted, reserved, placeLabels(wanted, reserved, 800, 600), 800, 600, "twenty labels");
}

TEST(LabelPlacement, NoRoomLeftAndOversizedBoxes) {
    // More labels than the window holds: every one still inside it, the later ones where they
    // wanted to be.
    std::vector<ScreenRect> wanted(6, ScreenRect{0, 0, 100, 100});
    const std::vector<ScreenRect> placed = placeLabels(wanted, {}, 200, 200);
    ASSERT_EQ(placed.size(), 6u);
    for (const ScreenRect& box : placed) EXPECT_TRUE(box.left >= 0 && box.top >= 0 && box.right <= 200 && box.bottom <= 200);
    // Larger than the window: its top-left corner stays in the window.
    const std::vector<ScreenRect> big = placeLabels({{50, 50, 550, 450}}, {}, 300, 200);
    EXPECT_EQ(big[0].left, 0);
    EXPECT_EQ(big[0].top, 0);
    EXPECT_TRUE(placeLabels({}, {}, 300, 200).empty());
}

}  // namespace
}  // namespace velmora
