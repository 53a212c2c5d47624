// Measurement results, labels and label placement; number formatting against the C library.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "dicom/text_format.h"
#include "display/measurement.h"

namespace velmora {
namespace {

using enum MeasurementKind;

std::u16string ascii(const std::string& s) {
    std::u16string out;
    appendAscii(out, s);
    return out;
}

ViewerState greyFrame(int32_t width, int32_t height, float value) {
    ViewerState state;
    state.frame.width = width;
    state.frame.height = height;
    state.frame.samples.assign(static_cast<size_t>(width) * height, value);
    return state;
}

Measurement shape(MeasurementKind kind, double x0, double y0, double x1, double y1) {
    Measurement m;
    m.kind = kind;
    m.x0 = x0;
    m.y0 = y0;
    m.x1 = x1;
    m.y1 = y1;
    return m;
}

TEST(NumberFormat, AgreesWithPrintfInTheCLocale) {
    std::mt19937 random(3);
    std::vector<double> values = {0.0, -0.0, 0.125, 0.375, 2.5, 1.5, 40, 400, -600.25, 1234567, 1e-5, 99999.5,
                                  0.00012345, 123456789.0, 1e300, -1e-300, 7, 255.999, 0.005, 0.015};
    std::uniform_real_distribution<double> any(-1e6, 1e6);
    for (int i = 0; i < 300; ++i) values.push_back(any(random) / std::pow(10.0, random() % 12));
    for (const double v : values) {
        for (const auto& [format, precision, fixed] :
             std::vector<std::tuple<const char*, int, bool>>{{"%.2f", 2, true}, {"%.1f", 1, true}, {"%.4g", 4, false}}) {
            char expected[512];
            std::snprintf(expected, sizeof expected, format, v);
            std::u16string got;
            if (fixed) appendFixed(got, v, precision);
            else appendGeneral(got, v, precision);
            EXPECT_EQ(got, ascii(expected)) << format << " " << v;
        }
    }
    std::u16string n;
    appendInteger(n, -2147483647 - 1);
    EXPECT_EQ(n, u"-2147483648");
}

TEST(Measure, Distance) {
    ViewerState state = greyFrame(20, 20, 0);
    Measurement m = shape(Distance, 10, 10, 13, 14);
    measure(state, m);
    EXPECT_EQ(m.length, 5.0);
    EXPECT_EQ(formatMeasurement(state, m), u"5.00 px");
    state.rowSpacing = state.columnSpacing = 0.5;
    state.spacingKnown = true;
    measure(state, m);
    EXPECT_EQ(formatMeasurement(state, m), u"2.50 mm");
    state.rowSpacing = 2.0;  // rows and columns scale separately
    measure(state, m);
    EXPECT_DOUBLE_EQ(m.length, std::hypot(1.5, 8.0));
}

TEST(Measure, RegionCounts) {
    struct Case {
        const char* name;
        MeasurementKind kind;
        double x0, y0, x1, y1;
        int32_t count;
    };
    const Case cases[] = {
        {"rectangle", RectangleRoi, 0.2, 0.2, 2.8, 1.9, 6},          // columns 0..2, rows 0 and 1
        {"rectangle reversed", RectangleRoi, 2.8, 1.9, 0.2, 0.2, 6},
        {"ellipse", EllipseRoi, 0, 0, 4, 4, 12},
        {"thin ellipse", EllipseRoi, 3.5, 1, 3.5, 6, 5},          // zero width: half-axis 0.5, centres on the axis
        {"thin rectangle", RectangleRoi, 3.5, 1, 3.5, 6, 5},
        {"point ellipse", EllipseRoi, 3.5, 3.5, 3.5, 3.5, 1},
        {"clipped at the edge", RectangleRoi, 18, 18, 20, 20, 4},
        {"whole image", RectangleRoi, 0, 0, 20, 20, 400},
    };
    for (const Case& c : cases) {
        ViewerState state = greyFrame(20, 20, 3);
        Measurement m = shape(c.kind, c.x0, c.y0, c.x1, c.y1);
        m.pixelCount = 99;
        measure(state, m);
        EXPECT_EQ(m.pixelCount, c.count) << c.name;
        EXPECT_EQ(m.area, c.count) << c.name;
        EXPECT_TRUE(m.hasStats) << c.name;
    }
}

TEST(Measure, StatisticsAndLabels) {
    ViewerState state = greyFrame(10, 10, 7);
    state.valueUnit = u"HU";
    Measurement m = shape(RectangleRoi, 0.2, 0.2, 2.8, 1.9);
    measure(state, m);
    EXPECT_EQ(m.mean, 7);
    EXPECT_EQ(m.sd, 0);
    EXPECT_EQ(m.minimum, 7);
    EXPECT_EQ(m.maximum, 7);
    EXPECT_EQ(formatMeasurement(state, m), u"Area 6.0 px\u00B2\nMean 7.00 HU\nSD 0.00\nMin 7  Max 7\nN 6 px");
    state.valueUnit.clear();
    EXPECT_EQ(formatMeasurement(state, m), u"Area 6.0 px\u00B2\nMean 7.00 \nSD 0.00\nMin 7  Max 7\nN 6 px");

    // Population statistics of 1, 2, 3, 4 (a 2 x 2 block), in mm with spacing 0.5 x 0.25.
    ViewerState ramp = greyFrame(2, 2, 0);
    ramp.frame.samples = {1, 2, 3, 4};
    ramp.spacingKnown = true;
    ramp.rowSpacing = 0.5;
    ramp.columnSpacing = 0.25;
    Measurement all = shape(RectangleRoi, 0, 0, 2, 2);
    measure(ramp, all);
    EXPECT_EQ(all.mean, 2.5);
    EXPECT_DOUBLE_EQ(all.sd, std::sqrt(1.25));
    EXPECT_EQ(formatMeasurement(ramp, all), u"Area 0.5 mm\u00B2\nMean 2.50 \nSD 1.12\nMin 1  Max 4\nN 4 px");
}

TEST(Measure, ColourFrameHasCountOnly) {
    ViewerState state;
    state.frame.width = 4;
    state.frame.height = 4;
    state.frame.isColour = true;
    state.frame.rgb.assign(48, 200);
    Measurement m = shape(EllipseRoi, 0, 0, 4, 4);
    m.hasStats = true;
    measure(state, m);
    EXPECT_FALSE(m.hasStats);
    EXPECT_EQ(m.pixelCount, 12);
    EXPECT_EQ(formatMeasurement(state, m), u"Area 12.0 px\u00B2\nN 12 px");
}

TEST(MeasurementShape, ScreenPointsAndTicks) {
    ViewLayout layout;
    layout.zoom = layout.zoomY = 2.0;
    layout.imageLeft = -11;
    // 2.25 x 2 - 11 = -6.5 rounds away from zero to -7; 3.75 x 2 - 3 = 4.5 -> 5.
    const MeasurementShape s = measurementShape(layout, 3, shape(Distance, 2.25, 3.75, 10.25, 3.75));
    EXPECT_EQ(s.first, (ScreenPoint{-7, 5}));
    EXPECT_EQ(s.second, (ScreenPoint{10, 5}));
    EXPECT_EQ(s.box, (ScreenRect{-7, 5, 10, 5}));
    ASSERT_TRUE(s.hasTicks);
    // Horizontal line: ex = 5, ey = 0; ticks run vertically 10 pixels.
    EXPECT_EQ(s.firstTick, (ScreenSegment{{-7, 0}, {-7, 10}}));
    EXPECT_EQ(s.secondTick, (ScreenSegment{{10, 0}, {10, 10}}));

    // A diagonal: ex = ey = 5 / sqrt(2) = 3.54, truncated toward zero after adding.
    layout = ViewLayout();
    const MeasurementShape d = measurementShape(layout, 0, shape(Distance, 10, 10, 20, 20));
    EXPECT_EQ(d.firstTick, (ScreenSegment{{13, 6}, {6, 13}}));
    // Too short for ticks.
    EXPECT_FALSE(measurementShape(layout, 0, shape(Distance, 10, 10, 11, 10)).hasTicks);
    EXPECT_FALSE(measurementShape(layout, 0, shape(EllipseRoi, 10, 10, 20, 20)).hasTicks);
}

TEST(MeasurementShape, LabelPlacement) {
    struct Case {
        const char* name;
        MeasurementKind kind;
        double x0, y0, x1, y1;
        int32_t w, h;
        ScreenPoint anchor;
        ScreenRect text;
    };
    const Case cases[] = {
        {"distance, room everywhere", Distance, 100, 200, 200, 200, 50, 16, {150, 180}, {158, 180, 208, 196}},
        {"ROI top-right corner", RectangleRoi, 100, 100, 200, 150, 60, 80, {200, 100}, {208, 100, 268, 180}},
        {"near the right edge: left of the shape", RectangleRoi, 500, 100, 600, 150, 60, 80, {600, 100}, {428, 100, 488, 180}},
        {"near the top: at least 2", Distance, 100, 5, 200, 5, 50, 16, {150, -15}, {158, 2, 208, 18}},
        {"near the bottom", RectangleRoi, 100, 470, 200, 478, 60, 80, {200, 470}, {208, 394, 268, 474}},
        {"wide shape: left of it is off screen, kept at 2", RectangleRoi, 5, 100, 635, 150, 60, 16, {635, 100}, {2, 100, 62, 116}},
    };
    for (const Case& c : cases) {
        const MeasurementShape s = measurementShape(ViewLayout(), 0, shape(c.kind, c.x0, c.y0, c.x1, c.y1));
        const LabelPlacement p = placeMeasurementLabel(s, c.kind, c.w, c.h, 640, 480);
        EXPECT_EQ(p.anchor, c.anchor) << c.name;
        EXPECT_EQ(p.text, c.text) << c.name;
        EXPECT_EQ(p.background, (ScreenRect{c.text.left - 3, c.text.top - 2, c.text.right + 3, c.text.bottom + 2}))
            << c.name;
    }
}

}  // namespace
}  // namespace velmora
