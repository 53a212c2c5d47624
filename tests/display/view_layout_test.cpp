// View geometry, scaling, the overlay texts and the scroll indicator.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "display/image_scaling.h"
#include "display/view_layout.h"

namespace velmora {
namespace {

ViewerState frameState(int32_t width, int32_t height, SizeMode sizeMode) {
    ViewerState state;
    state.frame.width = width;
    state.frame.height = height;
    state.sizeMode = sizeMode;
    return state;
}

// Bilinear enlargement one output pixel at a time, exactly as the fixed-point rule reads.
std::vector<uint32_t> referenceEnlarge(const std::vector<uint32_t>& source, int32_t w, int32_t h,
                                       const ViewLayout& layout, int32_t scrollY, int32_t& vw, int32_t& vh) {
    vw = std::min(layout.clientWidth, layout.scaledWidth);
    vh = std::min(layout.clientHeight, layout.scaledHeight - scrollY);
    std::vector<uint32_t> out;
    for (int32_t r = 0; r < vh; ++r) {
        double sy = (r + scrollY + 0.5) / layout.zoom - 0.5;
        sy = std::clamp(sy, 0.0, static_cast<double>(h - 1));
        const int32_t y0 = static_cast<int32_t>(sy), y1 = std::min(y0 + 1, h - 1);
        const int32_t fy = static_cast<int32_t>((sy - y0) * 256);
        for (int32_t c = 0; c < vw; ++c) {
            double sx = (layout.cropX + c + 0.5) / layout.zoom - 0.5;
            sx = std::clamp(sx, 0.0, static_cast<double>(w - 1));
            const int32_t x0 = static_cast<int32_t>(sx), x1 = std::min(x0 + 1, w - 1);
            const int32_t fx = static_cast<int32_t>((sx - x0) * 256);
            uint32_t pixel = 0;
            for (int shift = 0; shift < 24; shift += 8) {
                const auto at = [&](int32_t x, int32_t y) {
                    return static_cast<int32_t>((source[static_cast<size_t>(y) * w + x] >> shift) & 0xFF);
                };
                const int32_t a = at(x0, y0), b = at(x1, y0), cc = at(x0, y1), d = at(x1, y1);
                const int32_t v = ((256 - fy) * (fx * b + (256 - fx) * a) + fy * (fx * d + (256 - fx) * cc)) >> 16;
                pixel |= static_cast<uint32_t>(v) << shift;
            }
            out.push_back(pixel);
        }
    }
    return out;
}

TEST(Layout, SizeModes) {
    struct Case {
        int32_t w, h, mode, cw, ch;
        ViewLayout expected;
    };
    const Case cases[] = {
        // Actual size of a 4000-wide image in a 1000-wide window: columns from 1500 on.
        {4000, 3000, 2, 1000, 800, {1000, 800, 4000, 3000, 0, 1500, -1500, 1.0}},
        // Fit to width, 256 -> 512: zoom 2.
        {256, 256, 0, 512, 300, {512, 300, 512, 512, 0, 0, 0, 2.0}},
        // Fit to window of a wide image in a tall window: no vertical centring.
        {400, 100, 1, 200, 600, {200, 600, 200, 50, 0, 0, 0, 0.5}},
        // Fit to window of a tall image: centred horizontally.
        {100, 400, 1, 300, 200, {300, 200, 50, 200, 125, 0, 125, 0.5}},
        // Actual size narrower than the window.
        {101, 50, 2, 300, 200, {300, 200, 101, 50, 99, 0, 99, 1.0}},
        // Client size below 1 counts as 1.
        {10, 10, 0, 0, -5, {1, 1, 1, 1, 0, 0, 0, 0.1}},
        // Rounding halves away from zero: 3 x 2.5 = 7.5 -> 8.
        {3, 4, 1, 10, 10, {10, 10, 8, 10, 1, 0, 1, 2.5}},
    };
    for (const Case& c : cases) {
        const ViewLayout got = computeLayout(frameState(c.w, c.h, sizeModeFromSetting(c.mode)), c.cw, c.ch);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " mode " << c.mode << " in " << c.cw << "x" << c.ch);
        EXPECT_EQ(got.clientWidth, c.expected.clientWidth);
        EXPECT_EQ(got.clientHeight, c.expected.clientHeight);
        EXPECT_EQ(got.scaledWidth, c.expected.scaledWidth);
        EXPECT_EQ(got.scaledHeight, c.expected.scaledHeight);
        EXPECT_EQ(got.offsetX, c.expected.offsetX);
        EXPECT_EQ(got.cropX, c.expected.cropX);
        EXPECT_EQ(got.imageLeft, c.expected.imageLeft);
        EXPECT_DOUBLE_EQ(got.zoom, c.expected.zoom);
        EXPECT_DOUBLE_EQ(got.zoomY, c.expected.zoom);  // square pixels
    }
}

// A pixel's longer side takes its share of the zoom: rows 1 mm and columns 0.5 mm apart show each
// pixel twice as tall as wide.
TEST(Layout, PixelsThatAreNotSquareKeepTheirShape) {
    struct Case {
        int32_t w, h;
        double aspect;
        int32_t mode, cw, ch;
        int32_t scaledWidth, scaledHeight;
        double zoom, zoomY;
    };
    const Case cases[] = {
        {200, 100, 2.0, 1, 400, 400, 400, 400, 2.0, 4.0},   // rows twice as far apart
        {100, 200, 0.5, 1, 400, 400, 400, 400, 4.0, 2.0},   // columns twice as far apart
        {200, 100, 2.0, 0, 300, 50, 300, 300, 1.5, 3.0},    // fit to width
        {100, 100, 0.5, 2, 900, 900, 200, 100, 2.0, 1.0},   // actual size: the shorter side is 1
        {100, 100, 1.5, 2, 900, 900, 100, 150, 1.0, 1.5},
        {80, 20, 4.0, 1, 40, 400, 40, 40, 0.5, 2.0},        // reduced across, enlarged down
        {100, 100, 100.0, 1, 50, 50, 50, 50, 0.5, 0.5},     // beyond any detector: square
    };
    for (const Case& c : cases) {
        ViewerState state = frameState(c.w, c.h, sizeModeFromSetting(c.mode));
        state.pixelAspect = c.aspect;
        const ViewLayout got = computeLayout(state, c.cw, c.ch);
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " aspect " << c.aspect << " mode " << c.mode);
        EXPECT_EQ(got.scaledWidth, c.scaledWidth);
        EXPECT_EQ(got.scaledHeight, c.scaledHeight);
        EXPECT_DOUBLE_EQ(got.zoom, c.zoom);
        EXPECT_DOUBLE_EQ(got.zoomY, c.zoomY);
    }
}

// A disc sampled on a grid of pixels twice (or four times) as tall as wide is an ellipse in the
// frame; the composed view shows it round, whether enlarged both ways or reduced across only.
TEST(Scaling, DiscOnPixelsThatAreNotSquareShowsRound) {
    struct Case {
        int32_t w, h;
        double aspect;
        int32_t cw, ch;
    };
    const Case cases[] = {{80, 40, 2.0, 200, 200}, {80, 20, 4.0, 40, 400}, {40, 80, 0.5, 300, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " aspect " << c.aspect);
        ViewerState state = frameState(c.w, c.h, SizeMode::FitToWindow);
        state.pixelAspect = c.aspect;
        state.displayPixels.assign(static_cast<size_t>(c.w) * c.h, 0);
        // The radius in column widths; a row is `aspect` column widths tall.
        const double radius = std::min(c.w / 2.0, c.h * c.aspect / 2.0) - 1.0;
        for (int32_t y = 0; y < c.h; ++y) {
            for (int32_t x = 0; x < c.w; ++x) {
                const double dx = (x + 0.5 - c.w / 2.0) / radius;
                const double dy = (y + 0.5 - c.h / 2.0) * c.aspect / radius;
                if (dx * dx + dy * dy <= 1.0) state.displayPixels[static_cast<size_t>(y) * c.w + x] = 0xFFFFFF;
            }
        }
        const ViewLayout layout = computeLayout(state, c.cw, c.ch);
        PixelImage canvas;
        ASSERT_TRUE(composeView(state, layout, canvas));
        int32_t left = canvas.width, right = -1, top = canvas.height, bottom = -1;
        for (int32_t y = 0; y < canvas.height; ++y) {
            for (int32_t x = 0; x < canvas.width; ++x) {
                if ((canvas.pixels[static_cast<size_t>(y) * canvas.width + x] & 0xFF) < 128) continue;
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        const int32_t across = right - left + 1;
        const int32_t down = bottom - top + 1;
        EXPECT_GT(across, layout.scaledWidth * 8 / 10);
        EXPECT_NEAR(across, down, std::max(2, across / 20)) << across << " x " << down;
    }
}

TEST(Layout, ClampScroll) {
    struct Case {
        int32_t scroll, scaledHeight, clientHeight, expected;
    };
    const Case cases[] = {{1073741824, 3000, 300, 2700}, {-5, 3000, 300, 0}, {100, 200, 300, 0}, {150, 3000, 300, 150}};
    for (const Case& c : cases) {
        ViewerState state;
        state.scrollY = c.scroll;
        ViewLayout layout;
        layout.scaledHeight = c.scaledHeight;
        layout.clientHeight = c.clientHeight;
        clampScroll(state, layout);
        EXPECT_EQ(state.scrollY, c.expected) << c.scroll;
    }
}

TEST(Layout, ScrollIndicator) {
    struct Case {
        int32_t clientHeight, scaledHeight, scroll;
        bool visible;
        int32_t thumb, top;
    };
    const Case cases[] = {
        {300, 3000, 0, true, 30, 0},       {300, 10000, 0, true, 24, 0},   {300, 3000, 2700, true, 30, 270},
        {300, 3000, 1350, true, 30, 135},  {300, 300, 0, false, 0, 0},     {300, 3600, 0, true, 25, 0},
    };
    for (const Case& c : cases) {
        ViewLayout layout;
        layout.clientWidth = 500;
        layout.clientHeight = c.clientHeight;
        layout.scaledHeight = c.scaledHeight;
        const ScrollIndicator s = scrollIndicator(layout, c.scroll);
        EXPECT_EQ(s.visible, c.visible) << c.scaledHeight;
        if (!c.visible) continue;
        EXPECT_EQ(s.thumb, c.thumb) << c.scaledHeight;
        EXPECT_EQ(s.top, c.top) << c.scroll;
        EXPECT_EQ(s.rect, (ScreenRect{494, c.top, 498, c.top + c.thumb}));
    }
}

TEST(Overlay, LineTexts) {
    ViewerState state = frameState(512, 512, SizeMode::FitToWidth);
    state.modality = "CT";
    state.frameCount = 3;
    state.currentFrame = 1;
    ViewLayout layout;
    layout.zoom = 1.5;
    EXPECT_EQ(overlayLine1(state, layout), u"CT  512x512   frame 2/3   x1.50");
    state.frameCount = 1;
    state.modality.clear();
    layout.zoom = 0.125;
    EXPECT_EQ(overlayLine1(state, layout), u"  512x512   x0.12");  // printf rounds the exact 0.125 to even

    state.windowCentre = 40;
    state.windowWidth = 400;
    EXPECT_EQ(overlayLine2(state), u"C 40  W 400   Grayscale");
    state.inverted = true;
    state.paletteIndex = 2;
    state.windowCentre = -600.25;
    state.windowWidth = 1234567;
    EXPECT_EQ(overlayLine2(state), u"C -600.2  W 1234567   Hot Iron (PET)  (inverted)");
    // Inverted means against the natural presentation: MONOCHROME1 opens inverted and is not.
    state.image.photometricInterpretation = "MONOCHROME1";
    EXPECT_EQ(overlayLine2(state), u"C -600.2  W 1234567   Hot Iron (PET)");
    state.inverted = false;
    EXPECT_EQ(overlayLine2(state), u"C -600.2  W 1234567   Hot Iron (PET)  (inverted)");
    state.windowCentre = 15000;
    state.windowWidth = 30000;
    EXPECT_EQ(overlayLine2(state), u"C 15000  W 30000   Hot Iron (PET)  (inverted)");
    state.frame.isColour = true;
    EXPECT_EQ(overlayLine2(state), u"");

    const std::pair<ToolKind, std::u16string> tools[] = {
        {ToolKind::WindowLevel, u""},
        {ToolKind::Distance, u"Tool: Measure distance   (drag; W = window/level, Backspace = undo, Del = clear)"},
        {ToolKind::EllipseRoi, u"Tool: ROI ellipse   (drag; W = window/level, Backspace = undo, Del = clear)"},
        {ToolKind::RectangleRoi, u"Tool: ROI rectangle   (drag; W = window/level, Backspace = undo, Del = clear)"},
    };
    for (const auto& [tool, text] : tools) {
        state.tool = tool;
        EXPECT_EQ(overlayLine3(state), text) << static_cast<int>(tool);
    }
}

TEST(Overlay, ShorterFormsForNarrowWindows) {
    ViewerState state = frameState(512, 512, SizeMode::FitToWidth);
    state.modality = "CT";
    state.frameCount = 3;
    state.currentFrame = 1;
    state.windowCentre = 40;
    state.windowWidth = 400;
    state.tool = ToolKind::Distance;
    ViewLayout layout;
    layout.zoom = 1.5;
    for (int line = 0; line < 3; ++line) {
        const std::vector<std::u16string> forms = overlayLineForms(state, layout, line);
        ASSERT_GE(forms.size(), 2u) << line;
        EXPECT_EQ(forms[0], line == 0 ? overlayLine1(state, layout) : line == 1 ? overlayLine2(state) : overlayLine3(state));
        for (size_t i = 1; i < forms.size(); ++i) EXPECT_LT(forms[i].size(), forms[i - 1].size()) << line << " " << i;
    }
    EXPECT_EQ(overlayLineForms(state, layout, 0).back(), u"CT 2/3");
    EXPECT_EQ(overlayLineForms(state, layout, 2).back(), u"Distance");
    state.tool = ToolKind::WindowLevel;
    state.frame.isColour = true;
    EXPECT_TRUE(overlayLineForms(state, layout, 1).empty());
    EXPECT_TRUE(overlayLineForms(state, layout, 2).empty());
}

TEST(Layout, ListerFlags) {
    // "Fit larger only" keeps a small picture at 100 %, but only in the fit the flags chose.
    ViewerState state = frameState(64, 64, SizeMode::FitToWindow);
    state.fitLargerOnly = true;
    state.sizeModeFromFlags = true;
    EXPECT_EQ(computeLayout(state, 400, 300).zoom, 1.0);
    EXPECT_EQ(computeLayout(frameState(800, 600, SizeMode::FitToWindow), 400, 300).zoom, 0.5);
    state.sizeModeFromFlags = false;
    EXPECT_EQ(computeLayout(state, 400, 300).zoom, 300.0 / 64);
    // Centring puts a shorter picture in the middle of the window, vertically too.
    state.sizeModeFromFlags = true;
    state.centreImage = true;
    const ViewLayout centred = computeLayout(state, 400, 300);
    EXPECT_EQ(centred.offsetX, 168);
    EXPECT_EQ(centred.offsetY, 118);
    state.centreImage = false;
    EXPECT_EQ(computeLayout(state, 400, 300).offsetY, 0);
    // A picture taller than the window scrolls from its top, centred or not.
    ViewerState tall = frameState(100, 1000, SizeMode::ActualSize);
    tall.centreImage = true;
    EXPECT_EQ(computeLayout(tall, 400, 300).offsetY, 0);
}

TEST(Overlay, LineRectangles) {
    EXPECT_EQ(overlayLineRect(1, 640, 16), (ScreenRect{8, 6, 632, 40}));
    EXPECT_EQ(overlayLineRect(2, 640, 16), (ScreenRect{8, 24, 632, 96}));
    EXPECT_EQ(overlayLineRect(3, 640, 16), (ScreenRect{8, 42, 632, 96}));
}

TEST(Scaling, FitToWidthDoublesWithFixedPointWeights) {
    // 256 x 256 ramp, 512 wide window: column 0 from source column 0 alone, column 1 at fx = 64.
    std::vector<uint32_t> source(256 * 256);
    for (size_t i = 0; i < source.size(); ++i) {
        const uint32_t x = static_cast<uint32_t>(i % 256), y = static_cast<uint32_t>(i / 256);
        source[i] = x << 16 | y << 8 | ((x * 7 + y * 3) & 0xFF);
    }
    const ViewLayout layout = computeLayout(frameState(256, 256, SizeMode::FitToWidth), 512, 400);
    PixelImage visible;
    ASSERT_TRUE(enlargeBilinear(source, 256, 256, layout, 0, visible));
    EXPECT_EQ(visible.width, 512);
    EXPECT_EQ(visible.height, 400);
    EXPECT_EQ(visible.pixels[0], source[0]);
    // Column 1: sx = 0.25, fx = 64 between source columns 0 and 1 (red 0 and 1): (64 x 1) x 256 >> 16 = 0.
    EXPECT_EQ((visible.pixels[1] >> 16) & 0xFF, 0u);
    // Blue of column 1, row 0: source blue 0 and 7, (64 x 7 + 192 x 0) x 256 >> 16 = 1.
    EXPECT_EQ(visible.pixels[1] & 0xFF, 1u);
    // Column 3: sx = 1.25 between columns 1 and 2 (red 1 and 2): (64 x 2 + 192 x 1) x 256 >> 16 = 1.
    EXPECT_EQ((visible.pixels[3] >> 16) & 0xFF, 1u);
    // Column 5, row 5: sx = sy = 2.25; blue from 2x7+2x3=20, 27, 23, 30: (192 x (64 x 27 + 192 x 20)
    // + 64 x (64 x 30 + 192 x 23)) >> 16 = 22.
    EXPECT_EQ(visible.pixels[5 * 512 + 5] & 0xFF, 22u);
}

TEST(Scaling, HalfWeightsGiveTruncatedMean) {
    // At zoom 0.5 output pixel 0 samples at sx = sy = 0.5 / 0.5 - 0.5 = 0.5: fx = fy = 128.
    const std::vector<uint32_t> source = {0x000000, 0x010101, 0x020202, 0x030303};  // 2 x 2
    ViewLayout layout;
    layout.clientWidth = layout.clientHeight = 1;
    layout.scaledWidth = layout.scaledHeight = 1;
    layout.zoom = layout.zoomY = 0.5;
    PixelImage visible;
    ASSERT_TRUE(enlargeBilinear(source, 2, 2, layout, 0, visible));
    EXPECT_EQ(visible.pixels[0], 0x010101u);  // (0 + 1 + 2 + 3) / 4 = 1.5, truncated
}

TEST(Scaling, EnlargementMatchesReference) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 40; ++trial) {
        const int32_t w = 1 + static_cast<int32_t>(random() % 60);
        const int32_t h = 1 + static_cast<int32_t>(random() % 60);
        std::vector<uint32_t> source(static_cast<size_t>(w) * h);
        for (uint32_t& p : source) p = random() & 0xFFFFFF;
        ViewerState state = frameState(w, h, static_cast<SizeMode>(random() % 3));
        const int32_t cw = 20 + static_cast<int32_t>(random() % 300);
        const int32_t ch = 20 + static_cast<int32_t>(random() % 300);
        const ViewLayout layout = computeLayout(state, cw, ch);
        if (layout.zoom < 1.0) continue;
        const int32_t scroll = static_cast<int32_t>(random() % std::max(1, layout.scaledHeight));
        int32_t vw = 0, vh = 0;
        const std::vector<uint32_t> expected = referenceEnlarge(source, w, h, layout, scroll, vw, vh);
        PixelImage visible;
        const bool drawn = enlargeBilinear(source, w, h, layout, scroll, visible);
        SCOPED_TRACE(testing::Message() << w << "x" << h << " zoom " << layout.zoom << " scroll " << scroll);
        ASSERT_EQ(drawn, vw > 0 && vh > 0);
        if (!drawn) continue;
        EXPECT_EQ(visible.width, vw);
        EXPECT_EQ(visible.height, vh);
        EXPECT_EQ(visible.pixels, expected);

        // Straight into a wider bitmap at a column offset: the same rows, nothing else touched.
        const size_t stride = static_cast<size_t>(vw) + 7;
        constexpr uint32_t kUntouched = 0xAB000000u;
        std::vector<uint32_t> bitmap(stride * static_cast<size_t>(vh + 1), kUntouched);
        enlargeBilinearInto(source, w, h, layout, scroll, bitmap.data() + 3, stride);
        for (size_t y = 0; y < bitmap.size() / stride; ++y) {
            for (size_t x = 0; x < stride; ++x) {
                const bool inside = y < static_cast<size_t>(vh) && x >= 3 && x < 3 + static_cast<size_t>(vw);
                const uint32_t want = inside ? expected[y * static_cast<size_t>(vw) + x - 3] : kUntouched;
                ASSERT_EQ(bitmap[y * stride + x], want) << "row " << y << " column " << x;
            }
        }
    }
}

TEST(Scaling, NothingVisibleOrBadSource) {
    const std::vector<uint32_t> source(16, 0x123456);
    ViewLayout layout = computeLayout(frameState(4, 4, SizeMode::FitToWidth), 8, 8);
    PixelImage visible;
    EXPECT_FALSE(enlargeBilinear(source, 4, 4, layout, 8, visible));  // scrolled past the bottom
    EXPECT_FALSE(enlargeBilinear(source, 5, 4, layout, 0, visible));  // source too short
    EXPECT_TRUE(visible.pixels.empty());
}

TEST(Scaling, ReductionAveragesAreas) {
    // 4 x 2 source reduced to 2 x 1: each output pixel is the mean of a 2 x 2 block.
    const std::vector<uint32_t> source = {0x000000, 0x040404, 0xFF0000, 0xFF0000,
                                          0x080808, 0x0C0C0C, 0x0000FF, 0x0000FF};
    ViewLayout layout;
    layout.clientWidth = 4;
    layout.clientHeight = 3;
    layout.scaledWidth = 2;
    layout.scaledHeight = 1;
    layout.offsetX = layout.imageLeft = 1;
    layout.zoom = 0.5;
    PixelImage canvas{4, 3, std::vector<uint32_t>(12, kBackgroundColour)};
    ASSERT_TRUE(reduceAreaAverage(source, 4, 2, layout, 0, canvas));
    const std::vector<uint32_t> expected = {kBackgroundColour, 0x060606, 0x800080, kBackgroundColour,
                                            kBackgroundColour, kBackgroundColour, kBackgroundColour,
                                            kBackgroundColour, kBackgroundColour, kBackgroundColour,
                                            kBackgroundColour, kBackgroundColour};
    EXPECT_EQ(canvas.pixels, expected);
}

TEST(Scaling, ComposedViewPlacesImage) {
    // A 2 x 2 frame at actual size in a 6 x 3 window: centred at x = 2, background elsewhere.
    ViewerState state = frameState(2, 2, SizeMode::ActualSize);
    state.displayPixels = {1, 2, 3, 4};
    const ViewLayout layout = computeLayout(state, 6, 3);
    PixelImage canvas;
    ASSERT_TRUE(composeView(state, layout, canvas));
    const uint32_t g = kBackgroundColour;
    EXPECT_EQ(canvas.pixels, (std::vector<uint32_t>{g, g, 1, 2, g, g, g, g, 3, 4, g, g, g, g, g, g, g, g}));
    state.scrollY = 1;
    ASSERT_TRUE(composeView(state, layout, canvas));
    EXPECT_EQ(canvas.pixels, (std::vector<uint32_t>{g, g, 3, 4, g, g, g, g, g, g, g, g, g, g, g, g, g, g}));

    // Reduced: a uniform 8 x 8 frame fit into 4 x 4 stays uniform and fills the window.
    ViewerState big = frameState(8, 8, SizeMode::FitToWindow);
    big.displayPixels.assign(64, 0x405060);
    PixelImage reduced;
    ASSERT_TRUE(composeView(big, computeLayout(big, 4, 4), reduced));
    EXPECT_EQ(reduced.pixels, std::vector<uint32_t>(16, 0x405060));
}

}  // namespace
}  // namespace velmora
