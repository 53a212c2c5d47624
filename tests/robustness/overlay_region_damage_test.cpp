// Damaged overlay planes and ultrasound regions: bad origins and sizes, short overlay data, bad
// frame counts, high bits of cells that are not there, regions with zero or negative deltas or
// inverted bounds, then truncations and random byte changes of a file that has them all. Each
// input goes the viewer's way (set-up, every frame with its planes drawn, distance and region
// measurements) and must finish without a crash, a hang or a sanitizer report; the sound parts
// of a damaged file still show.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "dicom/file_reader.h"
#include "display/frame_render.h"
#include "display/frame_selection.h"
#include "display/measurement.h"
#include "display/viewer_setup.h"
#include "display/window_level.h"
#include "support/dicom_builder.h"

namespace velmora {
namespace {

using test::Bytes;

constexpr int kRows = 12;
constexpr int kColumns = 16;
constexpr int kFrames = 2;

struct Overlay {
    uint16_t group;
    int rows, columns;
    int originRow, originColumn;
    std::string frames;        // (60xx,0015), absent when empty
    int frameOrigin;           // (60xx,0051), absent when negative
    uint32_t dataBytes;        // (60xx,3000) of this many bytes (0x55 each), absent when 0
    int bitPosition;           // (60xx,0102) with (60xx,0100) 16 when there is no data
};

struct Region {
    uint32_t x0, y0, x1, y1;
    uint16_t unitsX, unitsY;
    double deltaX, deltaY;
};

void fd(Bytes& b, uint16_t element, double value) {
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    b.explicitHeader(0x0018, element, "FD", 8).u32(static_cast<uint32_t>(bits)).u32(static_cast<uint32_t>(bits >> 32));
}

std::vector<uint8_t> ultrasoundFile(const std::vector<Overlay>& overlays, const std::vector<Region>& regions) {
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    b.explicitElement(0x0008, 0x0060, "CS", "US");
    b.explicitHeader(0x0018, 0x6011, "SQ", 0xFFFFFFFF);
    for (const Region& r : regions) {
        Bytes item;
        item.explicitHeader(0x0018, 0x6018, "UL", 4).u32(r.x0);
        item.explicitHeader(0x0018, 0x601A, "UL", 4).u32(r.y0);
        item.explicitHeader(0x0018, 0x601C, "UL", 4).u32(r.x1);
        item.explicitHeader(0x0018, 0x601E, "UL", 4).u32(r.y1);
        item.explicitHeader(0x0018, 0x6024, "US", 2).u16(r.unitsX);
        item.explicitHeader(0x0018, 0x6026, "US", 2).u16(r.unitsY);
        fd(item, 0x602C, r.deltaX);
        fd(item, 0x602E, r.deltaY);
        b.item(static_cast<uint32_t>(item.data.size()));
        b.data.insert(b.data.end(), item.data.begin(), item.data.end());
    }
    b.sequenceEnd();
    auto us = [&](uint16_t group, uint16_t element, int value) {
        b.explicitHeader(group, element, "US", 2).u16(static_cast<uint16_t>(value));
    };
    us(0x0028, 0x0002, 1);
    b.explicitElement(0x0028, 0x0004, "CS", "MONOCHROME2 ");
    b.explicitElement(0x0028, 0x0008, "IS", std::to_string(kFrames) + " ");
    us(0x0028, 0x0010, kRows);
    us(0x0028, 0x0011, kColumns);
    us(0x0028, 0x0100, 16);
    us(0x0028, 0x0101, 12);
    us(0x0028, 0x0102, 11);
    us(0x0028, 0x0103, 0);
    for (const Overlay& o : overlays) {
        us(o.group, 0x0010, o.rows);
        us(o.group, 0x0011, o.columns);
        if (!o.frames.empty()) b.explicitElement(o.group, 0x0015, "IS", o.frames);
        b.explicitElement(o.group, 0x0040, "CS", "G ");
        b.explicitHeader(o.group, 0x0050, "SS", 4)
            .u16(static_cast<uint16_t>(o.originRow))
            .u16(static_cast<uint16_t>(o.originColumn));
        if (o.frameOrigin >= 0) us(o.group, 0x0051, o.frameOrigin);
        us(o.group, 0x0100, o.dataBytes > 0 ? 1 : 16);
        us(o.group, 0x0102, o.bitPosition);
        if (o.dataBytes > 0) {
            b.explicitHeader(o.group, 0x3000, "OW", o.dataBytes);
            for (uint32_t i = 0; i < o.dataBytes; ++i) b.u8(0x55);
        }
    }
    b.explicitHeader(0x7FE0, 0x0010, "OW", kRows * kColumns * kFrames * 2);
    for (int i = 0; i < kRows * kColumns * kFrames; ++i) {
        b.u16(static_cast<uint16_t>((i * 37) % 4096 | (i % 5 == 0 ? 0x8000 : 0)));
    }
    return b.data;
}

const std::vector<Overlay> kSoundOverlays = {
    {0x6000, kRows, kColumns, 1, 1, "2 ", 1, kRows * kColumns * 2 / 8, 0},  // two frames of data
    {0x6002, kRows, kColumns, 1, 1, "", -1, 0, 15},                         // bit 15 of the cells
    {0x6004, 8, 8, 8, 12, "", -1, 8, 0},                                    // hangs over the corner
};
const std::vector<Region> kSoundRegions = {
    {0, 0, 15, 5, 3, 3, 0.02, 0.03},      // 2D region in cm
    {0, 6, 15, 11, 4, 7, 0.01, 2.0},     // Doppler strip: seconds and cm/s
};

struct Reach {
    int inputs = 0, prepared = 0, framesShown = 0, whitePixels = 0, calibrated = 0;
};
Reach reach;

// What the viewer does with a file: set-up, each frame with its planes, and measurements.
void exercise(const std::vector<uint8_t>& bytes) {
    ++reach.inputs;
    ViewerState state;
    if (!loadDicomBytes(bytes, state.file)) return;
    if (!prepareViewerImage(state)) return;
    ++reach.prepared;
    for (int32_t frame = 0; frame < state.frameCount && frame < 4; ++frame) {
        if (!selectFrame(state, frame, frame == 0)) continue;
        ++reach.framesShown;
        for (const uint32_t pixel : state.displayPixels) reach.whitePixels += pixel == 0xFFFFFFu;
        const double w = state.frame.width;
        const double h = state.frame.height;
        for (const MeasurementKind kind :
             {MeasurementKind::Distance, MeasurementKind::EllipseRoi, MeasurementKind::RectangleRoi}) {
            for (const auto& [x0, y0, x1, y1] :
                 {std::make_tuple(0.0, 0.0, w, h), std::make_tuple(1.0, 1.0, w / 2, h / 3),
                  std::make_tuple(w, h, w, h)}) {
                Measurement m;
                m.kind = kind;
                m.x0 = x0;
                m.y0 = y0;
                m.x1 = x1;
                m.y1 = y1;
                measure(state, m);
                reach.calibrated += m.regionCalibrated;
                EXPECT_FALSE(formatMeasurement(state, m).empty());
            }
        }
        state.overlayPlanes.shown = false;
        renderDisplayPixels(state);
        state.overlayPlanes.shown = true;
    }
}

void exerciseTimed(const std::vector<uint8_t>& bytes, const std::string& what) {
    const auto start = std::chrono::steady_clock::now();
    exercise(bytes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 5.0) << what;
}

TEST(OverlayRegionDamage, BadPlanesAndRegionsGiveTheSoundRest) {
    struct Case {
        const char* name;
        Overlay overlay;
        Region region;
    };
    const Case cases[] = {
        {"origin far outside", {0x6010, 4, 4, -32768, 32767, "", -1, 2, 0}, {0, 0, 15, 11, 3, 3, 0.0, 0.1}},
        {"size far beyond its data", {0x6010, 65535, 65535, 1, 1, "", -1, 4, 0}, {0, 0, 15, 11, 3, 3, 0.1, -0.1}},
        {"data of one byte for two frames", {0x6010, kRows, kColumns, 1, 1, "2 ", 1, 1, 0},
         {15, 0, 0, 11, 3, 3, 0.1, 0.1}},
        {"Number of Frames in Overlay 0", {0x6010, 4, 4, 1, 1, "0 ", -1, 2, 0}, {0, 11, 15, 0, 3, 3, 0.1, 0.1}},
        {"huge Number of Frames in Overlay", {0x6010, 4, 4, 1, 1, "2147483647", 65535, 2, 0},
         {0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 3, 3, 1e-300, 1e300}},
        {"Image Frame Origin 0", {0x6010, 4, 4, 1, 1, "1 ", 0, 2, 0}, {0, 0, 15, 11, 3, 3, -0.0, 0.1}},
        {"high bit inside the stored bits", {0x6010, kRows, kColumns, 1, 1, "", -1, 0, 11},
         {0, 0, 15, 11, 0, 0, 0.1, 0.1}},
        {"high bit past the cell", {0x6010, kRows, kColumns, 1, 1, "", -1, 0, 40},
         {0, 0, 15, 11, 3, 3, std::numeric_limits<double>::infinity(), 0.1}},
    };
    // The sound planes alone mark this many pixels over both frames.
    reach = Reach{};
    exercise(ultrasoundFile(kSoundOverlays, kSoundRegions));
    const Reach sound = reach;
    ASSERT_EQ(sound.framesShown, kFrames);
    ASSERT_GT(sound.whitePixels, 0);
    ASSERT_GT(sound.calibrated, 0);
    for (const Case& c : cases) {
        std::vector<Overlay> overlays = kSoundOverlays;
        overlays.push_back(c.overlay);
        std::vector<Region> regions = {c.region};
        regions.insert(regions.end(), kSoundRegions.begin(), kSoundRegions.end());
        reach = Reach{};
        exerciseTimed(ultrasoundFile(overlays, regions), c.name);
        EXPECT_EQ(reach.framesShown, kFrames) << c.name;
        // A broken plane adds no pixels beyond what its sound bits mark; the sound planes stay.
        EXPECT_GE(reach.whitePixels, sound.whitePixels) << c.name;
        // The broken region counts as absent; the one beside the huge frame count is sound (its
        // extreme bounds and deltas cover everything) and calibrates more.
        if (std::string(c.name) == "huge Number of Frames in Overlay") {
            EXPECT_GT(reach.calibrated, sound.calibrated) << c.name;
        } else {
            EXPECT_EQ(reach.calibrated, sound.calibrated) << c.name;
        }
    }
}

TEST(OverlayRegionDamage, TruncatedAndMutated) {
    const std::vector<uint8_t> bytes = ultrasoundFile(kSoundOverlays, kSoundRegions);
    reach = Reach{};
    for (size_t cut = 0; cut < bytes.size(); cut += 3) {
        exerciseTimed(std::vector<uint8_t>(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)),
                      "cut at " + std::to_string(cut));
        if (HasFatalFailure()) return;
    }
    std::mt19937 random(18);
    static constexpr uint8_t kTelling[] = {0x00, 0xFF, 0x7F, 0x80, 0xFE, 0x01};
    for (int m = 0; m < 1500; ++m) {
        std::vector<uint8_t> damaged = bytes;
        std::string what = "mutation " + std::to_string(m) + ":";
        for (int c = 0, changes = 1 + static_cast<int>(random() % 4); c < changes; ++c) {
            const size_t at = 128 + random() % (damaged.size() - 128);
            damaged[at] = random() % 2 == 0 ? kTelling[random() % std::size(kTelling)] : static_cast<uint8_t>(random());
            what += " [" + std::to_string(at) + "]";
        }
        exerciseTimed(damaged, what);
        if (HasFatalFailure()) return;
    }
    std::printf("%d damaged inputs: %d set up, %d frames shown, %d white pixels, %d calibrated measurements\n",
                reach.inputs, reach.prepared, reach.framesShown, reach.whitePixels, reach.calibrated);
    EXPECT_GT(reach.framesShown, 0);
    EXPECT_GT(reach.calibrated, 0);
}

}  // namespace
}  // namespace velmora
