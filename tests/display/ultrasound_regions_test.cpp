// Ultrasound regions (PS3.3 C.8.5.5): which items count, which region a measurement takes its
// scale from, and the measurement in mm or px that follows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "dicom/file_reader.h"
#include "display/measurement.h"
#include "display/ultrasound_regions.h"
#include "support/dicom_builder.h"

namespace velmora {
namespace {

using test::Bytes;

struct RegionItem {
    double x0, y0, x1, y1;
    int units;  // both directions
    double deltaX, deltaY;
    bool withDeltaY = true;
};

// One item of (0018,6011), in explicit or implicit VR little endian; the VRs are UL, US and FD.
void appendItem(Bytes& b, const RegionItem& r, bool explicitVr) {
    Bytes item;
    auto ul = [&](uint16_t element, double v) {
        if (explicitVr) item.explicitHeader(0x0018, element, "UL", 4);
        else item.tag(0x0018, element).u32(4);
        item.u32(static_cast<uint32_t>(v));
    };
    auto us = [&](uint16_t element, int v) {
        if (explicitVr) item.explicitHeader(0x0018, element, "US", 2);
        else item.tag(0x0018, element).u32(2);
        item.u16(static_cast<uint16_t>(v));
    };
    auto fd = [&](uint16_t element, double v) {
        if (explicitVr) item.explicitHeader(0x0018, element, "FD", 8);
        else item.tag(0x0018, element).u32(8);
        uint64_t bits = 0;
        std::memcpy(&bits, &v, sizeof bits);
        item.u32(static_cast<uint32_t>(bits)).u32(static_cast<uint32_t>(bits >> 32));
    };
    ul(0x6018, r.x0);
    ul(0x601A, r.y0);
    ul(0x601C, r.x1);
    ul(0x601E, r.y1);
    us(0x6024, r.units);
    us(0x6026, r.units);
    fd(0x602C, r.deltaX);
    if (r.withDeltaY) fd(0x602E, r.deltaY);
    b.item(static_cast<uint32_t>(item.data.size()));
    b.data.insert(b.data.end(), item.data.begin(), item.data.end());
}

std::vector<uint8_t> regionFile(const std::vector<RegionItem>& items, bool explicitVr) {
    Bytes b = test::part10(explicitVr ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2");
    if (explicitVr) b.explicitHeader(0x0018, 0x6011, "SQ", 0xFFFFFFFF);
    else b.tag(0x0018, 0x6011).u32(0xFFFFFFFF);
    for (const RegionItem& r : items) appendItem(b, r, explicitVr);
    b.sequenceEnd();
    return b.data;
}

TEST(UltrasoundRegions, SoundItemsAreKeptInOrder) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<RegionItem> items = {
        {10, 5, 149, 69, 3, 0.0123, 0.0151},       // kept: 2D region in cm
        {10, 75, 149, 115, 4, 0.004, 1.5},          // kept: a Doppler strip (its units rule it out later)
        {0, 0, 200, 200, 3, 0.0, 0.01},             // zero delta
        {0, 0, 200, 200, 3, 0.01, -0.01},           // negative delta
        {150, 0, 20, 200, 3, 0.01, 0.01},           // inverted across
        {0, 90, 200, 10, 3, 0.01, 0.01},            // inverted down
        {0, 0, 200, 200, 3, nan, 0.01},             // not a number
        {0, 0, 200, 200, 3, 0.01, 0.01, false},     // no Physical Delta Y
        {7, 7, 7, 7, 3, 0.5, 0.25},                 // kept: a single pixel
    };
    for (const bool explicitVr : {true, false}) {
        DicomFile file;
        ASSERT_TRUE(loadDicomBytes(regionFile(items, explicitVr), file));
        const std::vector<UltrasoundRegion> regions = readUltrasoundRegions(file);
        ASSERT_EQ(regions.size(), 3u) << (explicitVr ? "explicit" : "implicit");
        EXPECT_EQ(regions[0].minX, 10u);
        EXPECT_EQ(regions[0].maxY, 69u);
        EXPECT_EQ(regions[0].unitsX, kRegionUnitCentimetre);
        EXPECT_EQ(regions[0].deltaY, 0.0151);
        EXPECT_EQ(regions[1].unitsX, 4);
        EXPECT_EQ(regions[2].deltaX, 0.5);
    }
    DicomFile none;
    ASSERT_TRUE(loadDicomBytes(test::part10("1.2.840.10008.1.2.1").data, none));
    EXPECT_TRUE(readUltrasoundRegions(none).empty());
}

UltrasoundRegion region(uint32_t x0, uint32_t y0, uint32_t x1, uint32_t y1, int32_t units, double dx, double dy) {
    UltrasoundRegion r;
    r.minX = x0;
    r.minY = y0;
    r.maxX = x1;
    r.maxY = y1;
    r.unitsX = r.unitsY = units;
    r.deltaX = dx;
    r.deltaY = dy;
    return r;
}

TEST(UltrasoundRegions, RegionChoice) {
    // A 2D region over pixels 10..149 x 5..69, a Doppler strip below, and a colour box (also cm)
    // inside the 2D region listed after it; a region in cm across but seconds down at the right.
    std::vector<UltrasoundRegion> regions = {
        region(10, 5, 149, 69, 3, 0.01, 0.02),
        region(10, 75, 149, 115, 7, 0.004, 1.5),
        region(40, 20, 60, 40, 3, 0.03, 0.03),
    };
    UltrasoundRegion mixed = region(150, 0, 199, 119, 3, 0.01, 0.01);
    mixed.unitsY = 4;
    regions.push_back(mixed);
    struct Case {
        const char* name;
        ImageSpot a, b;
        int expected;  // index into regions, -1 for none
    };
    const Case cases[] = {
        {"inside", {20.5, 10.25}, {120, 60}, 0},
        {"on the outer edges (max + 1)", {10, 5}, {150, 70}, 0},
        {"just past the right edge", {10, 5}, {150.01, 70}, -1},
        {"just before the left edge", {9.99, 5}, {20, 20}, -1},
        {"in the colour box: the first region that holds both wins", {45, 25}, {50, 30}, 0},
        {"in the Doppler strip", {20, 80}, {100, 110}, -1},
        {"2D region to strip", {20, 20}, {20, 100}, -1},
        {"one point in no region", {2, 2}, {50, 50}, -1},
        {"cm across, seconds down", {160, 10}, {190, 100}, -1},
        {"a single point", {100, 30}, {100, 30}, 0},
    };
    for (const Case& c : cases) {
        const UltrasoundRegion* got = calibratedRegionFor(regions, c.a, c.b);
        const UltrasoundRegion* want = c.expected < 0 ? nullptr : &regions[static_cast<size_t>(c.expected)];
        EXPECT_EQ(got, want) << c.name;
        EXPECT_EQ(calibratedRegionFor(regions, c.b, c.a), want) << c.name << " (points swapped)";
    }
    EXPECT_EQ(calibratedRegionFor({}, {1, 1}, {2, 2}), nullptr);
    // The colour box first: now it is the first that holds both.
    std::swap(regions[0], regions[2]);
    EXPECT_EQ(calibratedRegionFor(regions, {45, 25}, {50, 30}), &regions[0]);
}

ViewerState ultrasoundState() {
    ViewerState state;
    state.frame.width = 160;
    state.frame.height = 120;
    state.frame.samples.assign(160 * 120, 5.0f);
    state.ultrasoundRegions = {region(10, 5, 149, 69, 3, 0.0123, 0.0151), region(10, 75, 149, 115, 4, 0.004, 1.5)};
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

TEST(UltrasoundMeasure, RegionDeltasElsePixelSpacingElsePixels) {
    ViewerState state = ultrasoundState();
    Measurement in = shape(MeasurementKind::Distance, 20, 10, 50, 50);
    measure(state, in);
    EXPECT_TRUE(in.regionCalibrated);
    EXPECT_DOUBLE_EQ(in.length, std::hypot(30 * 0.123, 40 * 0.151));
    EXPECT_EQ(formatMeasurement(state, in), u"7.08 mm");

    Measurement across = shape(MeasurementKind::Distance, 20, 10, 20, 100);
    measure(state, across);
    EXPECT_FALSE(across.regionCalibrated);
    EXPECT_EQ(formatMeasurement(state, across), u"90.00 px");

    // With a pixel spacing, points outside the regions take it; inside, the region still rules.
    state.rowSpacing = 0.2;
    state.columnSpacing = 0.25;
    state.spacingKnown = true;
    measure(state, across);
    EXPECT_EQ(formatMeasurement(state, across), u"18.00 mm");
    measure(state, in);
    EXPECT_EQ(formatMeasurement(state, in), u"7.08 mm");

    // A rectangle of 11 x 7 pixels in the 2D region, and the same across both regions.
    ViewerState plain = ultrasoundState();
    Measurement box = shape(MeasurementKind::RectangleRoi, 20, 10, 30.5, 17.2);
    measure(plain, box);
    EXPECT_EQ(box.pixelCount, 77);
    EXPECT_DOUBLE_EQ(box.area, 77 * 0.123 * 0.151);
    EXPECT_EQ(formatMeasurement(plain, box), u"Area 1.4 mm\u00B2\nMean 5.00 \nSD 0.00\nMin 5  Max 5\nN 77 px");
    Measurement wide = shape(MeasurementKind::EllipseRoi, 30, 60, 60, 90);
    measure(plain, wide);
    EXPECT_FALSE(wide.regionCalibrated);
    EXPECT_EQ(wide.area, wide.pixelCount);
    // Moving a point back into the region measures in mm again: nothing sticks from before.
    wide.y1 = 65;
    measure(plain, wide);
    EXPECT_TRUE(wide.regionCalibrated);
}

}  // namespace
}  // namespace velmora
