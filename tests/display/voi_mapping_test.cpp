// VOI LUTs and VOI LUT Functions: one value, whole frames, and the viewer's file choices.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "display/frame_render.h"
#include "display/palettes.h"
#include "display/voi_mapping.h"
#include "display/window_level.h"
#include "support/grey_frames.h"

namespace velmora {
namespace {

constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

VoiLut lutOf(int32_t first, int32_t bits, std::vector<uint16_t> entries, std::u16string explanation = u"") {
    VoiLut lut;
    lut.firstMapped = first;
    lut.bits = bits;
    lut.entries = std::move(entries);
    lut.explanation = std::move(explanation);
    return lut;
}

VoiMapping windowMapping(VoiFunction function, double centre, double width) {
    VoiMapping m;
    m.function = function;
    m.centre = centre;
    m.width = width;
    return m;
}

TEST(VoiIndex, FunctionsOfPs33) {
    struct Case {
        const char* name;
        VoiFunction function;
        double centre, width, value;
        int32_t index;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        // LINEAR_EXACT: (v - (c - w/2)) / w x 255, rounded.
        {"exact low end", VoiFunction::LinearExact, 100, 200, 0, 0},
        {"exact below", VoiFunction::LinearExact, 100, 200, -5, 0},
        {"exact centre", VoiFunction::LinearExact, 100, 200, 100, 128},
        {"exact quarter", VoiFunction::LinearExact, 100, 200, 50, 64},
        {"exact high end", VoiFunction::LinearExact, 100, 200, 200, 255},
        {"exact narrow", VoiFunction::LinearExact, 0.5, 0.001, 0.5, 128},
        // SIGMOID: 255 / (1 + exp(-4 (v - c) / w)), rounded.
        {"sigmoid centre", VoiFunction::Sigmoid, 0, 100, 0, 128},
        {"sigmoid quarter above", VoiFunction::Sigmoid, 0, 100, 25, 186},
        {"sigmoid quarter below", VoiFunction::Sigmoid, 0, 100, -25, 69},
        {"sigmoid far above", VoiFunction::Sigmoid, 0, 100, 1e6, 255},
        {"sigmoid far below", VoiFunction::Sigmoid, 0, 100, -1e6, 0},
        // LINEAR as the renderer has always drawn it.
        {"linear CT low", VoiFunction::Linear, 40, 400, -160, 0},
        {"linear CT centre", VoiFunction::Linear, 40, 400, 40, 128},
        {"linear CT high", VoiFunction::Linear, 40, 400, 239, 255},
        // Undefined values: the low end; infinities: the ends.
        {"linear nan", VoiFunction::Linear, 40, 400, nan, 0},
        {"exact nan", VoiFunction::LinearExact, 40, 400, nan, 0},
        {"sigmoid nan", VoiFunction::Sigmoid, 40, 400, nan, 0},
        {"sigmoid +inf", VoiFunction::Sigmoid, 40, 400, inf, 255},
        {"sigmoid -inf", VoiFunction::Sigmoid, 40, 400, -inf, 0},
        {"exact +inf", VoiFunction::LinearExact, 40, 400, inf, 255},
        {"linear -inf", VoiFunction::Linear, 40, 400, -inf, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(voiIndex(windowMapping(c.function, c.centre, c.width), c.value), c.index) << c.name;
    }
}

TEST(VoiIndex, LutClampsInputsAndSpreadsItsRange) {
    const VoiLut twelve = lutOf(-2, 12, {0, 100, 4095});
    const VoiLut eight = lutOf(10, 8, {0, 128, 255});
    const VoiLut sixteen = lutOf(0, 16, {0, 32768, 65535});
    struct Case {
        const VoiLut* lut;
        double value;
        int32_t index;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {&twelve, -10, 0},   // below the first mapped value: the first entry
        {&twelve, -2, 0},    {&twelve, -1.5, 0},  // inside an entry: its whole part
        {&twelve, -1, 6},    // 100 x 255 / 4095 = 6.2
        {&twelve, 0, 255},   {&twelve, 1e9, 255},  // above: the last entry
        {&twelve, std::nan(""), 0}, {&twelve, -inf, 0}, {&twelve, inf, 255},
        {&eight, 11, 128},   {&eight, 12, 255},  {&eight, 9, 0},
        {&sixteen, 1, 128},  // 32768 x 255 / 65535 = 127.5 -> 128
        {&sixteen, 2, 255},
    };
    for (const Case& c : cases) {
        VoiMapping m;
        m.lut = c.lut;
        EXPECT_EQ(voiIndex(m, c.value), c.index) << c.lut->bits << "-bit LUT, value " << c.value;
    }
}

// The table route and the value-by-value route agree on every sample: whole values (table),
// fractions, undefined values and infinities mixed in, huge values.
TEST(VoiMapping, FrameMatchesOneValueAtATime) {
    std::vector<uint16_t> entries(4096);
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint16_t>((i * i) % 65536);
    const VoiLut lut = lutOf(-1024, 16, entries);
    std::vector<VoiMapping> mappings = {
        windowMapping(VoiFunction::LinearExact, 40, 400),  windowMapping(VoiFunction::Sigmoid, 40, 400),
        windowMapping(VoiFunction::Sigmoid, 0.25, 0.5),    windowMapping(VoiFunction::Sigmoid, 0, 1e9),
        windowMapping(VoiFunction::Linear, -600, 1500),    windowMapping(VoiFunction::LinearExact, 1e8, 10),
    };
    VoiMapping lutMapping;
    lutMapping.lut = &lut;
    mappings.push_back(lutMapping);
    uint32_t colours[256];
    for (uint32_t i = 0; i < 256; ++i) colours[i] = i;

    std::mt19937 random(3);
    std::vector<uint8_t> scratch;
    for (int style = 0; style < 5; ++style) {
        std::vector<float> samples(3001);
        for (float& v : samples) {
            switch (style) {
                case 0: v = static_cast<float>(static_cast<int32_t>(random() % 5000) - 2048); break;
                case 1: v = random() % 10 == 0 ? (random() % 2 ? kNan : (random() % 2 ? kInf : -kInf))
                                               : static_cast<float>(static_cast<int32_t>(random() % 5000) - 2048);
                    break;
                case 2: v = static_cast<float>(random() % 100000) / 1000.0f - 50.0f; break;
                case 3: v = (random() % 2 ? 1.0f : -1.0f) * static_cast<float>(random() % 1000) * 1e30f; break;
                default: v = random() % 2 ? kNan : static_cast<float>(random() % 3) * 0.5f; break;
            }
        }
        for (size_t k = 0; k < mappings.size(); ++k) {
            std::vector<uint32_t> out(samples.size(), 999);
            mapThroughVoi(samples.data(), samples.size(), mappings[k], colours, out.data(), scratch);
            for (size_t i = 0; i < samples.size(); ++i) {
                ASSERT_EQ(out[i], static_cast<uint32_t>(voiIndex(mappings[k], samples[i])))
                    << "style " << style << " mapping " << k << " sample " << samples[i];
            }
        }
    }
}

// ---- The viewer's use of the file's VOI choices ----

ViewerState stateWithChoices() {
    ViewerState state;
    state.frame.width = 4;
    state.frame.height = 1;
    state.frame.samples = {-1024.0f, 0.0f, 1.0f, 5000.0f};
    state.frameDisplay.luts.push_back(lutOf(0, 8, {0, 255}, u"BONE LUT"));
    state.frameDisplay.luts.push_back(lutOf(-1024, 16, {65535}, u""));
    state.frameDisplay.windows.push_back({40, 400, u"SOFT"});
    state.frameDisplay.windows.push_back({-600, 1500, u""});
    (void)computeFrameStatistics(state.frame.samples, state.statistics);
    return state;
}

TEST(FileVoi, ChoicesHeadThePresetsAndTheFirstIsTheDefault) {
    ViewerState state = stateWithChoices();
    state.modality = "CT";
    const std::vector<WindowPreset> presets = presetsForFrame(state.frameDisplay, state.modality);
    ASSERT_EQ(presets.size(), 4u + presetsForModality("CT").size());
    EXPECT_EQ(presets[0].name, u"VOI LUT 1: BONE LUT");
    EXPECT_EQ(presets[1].name, u"VOI LUT 2");
    EXPECT_EQ(presets[2].name, u"SOFT  (C 40, W 400)");
    EXPECT_EQ(presets[3].name, u"File window 2  (C -600, W 1500)");
    EXPECT_EQ(presets[4].name, presetsForModality("CT")[0].name);

    chooseDefaultWindow(state);
    EXPECT_EQ(state.voiLut, 0);
    renderDisplayPixels(state);
    const PaletteLookup grey = paletteLookupTable(paletteList()[0]);
    EXPECT_EQ(state.displayPixels, (std::vector<uint32_t>{grey[0], grey[0], grey[255], grey[255]}));

    applyPreset(state, presets[2]);
    EXPECT_EQ(state.voiLut, -1);
    EXPECT_EQ(state.windowCentre, 40);
    EXPECT_EQ(state.windowWidth, 400);
    applyPreset(state, presets[1]);
    EXPECT_EQ(state.voiLut, 1);
    applyPreset(state, presets[4]);  // a modality preset is a window again
    EXPECT_EQ(state.voiLut, -1);
    applyPreset(state, {u"From file (DICOM window)", PresetKind::FromFile, 0, 0});
    EXPECT_EQ(state.voiLut, 0);
}

TEST(FileVoi, CyclingVisitsEveryChoiceInOrder) {
    ViewerState state = stateWithChoices();
    chooseDefaultWindow(state);
    const struct {
        int32_t lut;
        double centre;
    } expected[] = {{1, 0}, {-1, 40}, {-1, -600}, {0, 0}, {1, 0}};
    for (const auto& e : expected) {
        cycleFileVoi(state);
        EXPECT_EQ(state.voiLut, e.lut);
        if (e.lut < 0) EXPECT_EQ(state.windowCentre, e.centre);
    }
    // Nothing to cycle through: the window stays.
    ViewerState plain;
    plain.frame.width = 1;
    plain.frame.height = 1;
    plain.frame.samples = {3.0f};
    plain.windowCentre = 7;
    cycleFileVoi(plain);
    EXPECT_EQ(plain.windowCentre, 7);
    EXPECT_EQ(plain.voiLut, -1);
}

TEST(FileVoi, FunctionOfTheFileAppliesToItsWindows) {
    ViewerState state = stateWithChoices();
    state.frameDisplay.luts.clear();
    state.frameDisplay.function = VoiFunction::Sigmoid;
    chooseDefaultWindow(state);
    EXPECT_EQ(state.voiFunction, VoiFunction::Sigmoid);
    renderDisplayPixels(state);
    const PaletteLookup grey = paletteLookupTable(paletteList()[0]);
    const VoiMapping m = windowMapping(VoiFunction::Sigmoid, 40, 400);
    for (size_t i = 0; i < greySampleCount(state.frame); ++i) {
        EXPECT_EQ(state.displayPixels[i], grey[static_cast<size_t>(voiIndex(m, greySample(state.frame, i)))]) << i;
    }
}

TEST(FileVoi, InversionFromPresentationShapeElsePhotometric) {
    struct Case {
        const char* photometric;
        bool hasShape, inverse, expected;
    };
    const Case cases[] = {
        {"MONOCHROME2", true, true, true},   {"MONOCHROME2", true, false, false},
        {"MONOCHROME1", true, false, false}, {"MONOCHROME1", true, true, true},
        {"MONOCHROME1", false, false, true}, {"MONOCHROME2", false, false, false},
    };
    for (const Case& c : cases) {
        ViewerState state = stateWithChoices();
        state.image.photometricInterpretation = c.photometric;
        state.frameDisplay.hasPresentationShape = c.hasShape;
        state.frameDisplay.presentationInverse = c.inverse;
        EXPECT_EQ(fileInversion(state), c.expected) << c.photometric << " " << c.hasShape << c.inverse;
        state.inverted = !c.expected;
        resetWindowLevel(state);
        EXPECT_EQ(state.inverted, c.expected);
    }
}

TEST(FileVoi, BitPlaneOpensOnZeroToOne) {
    ViewerState state;
    state.image.bitsAllocated = 1;
    state.modality = "SEG";
    state.frame.width = 3;
    state.frame.height = 1;
    state.frame.samples = {0.0f, 1.0f, 0.0f};
    (void)computeFrameStatistics(state.frame.samples, state.statistics);
    chooseDefaultWindow(state);
    renderDisplayPixels(state);
    EXPECT_EQ(state.displayPixels, (std::vector<uint32_t>{0x000000u, 0xFFFFFFu, 0x000000u}));
    // An all-zero bit plane too: its own range would put zero in mid grey.
    state.frame.samples = {0.0f, 0.0f, 0.0f};
    (void)computeFrameStatistics(state.frame.samples, state.statistics);
    chooseDefaultWindow(state);
    renderDisplayPixels(state);
    EXPECT_EQ(state.displayPixels, (std::vector<uint32_t>{0x000000u, 0x000000u, 0x000000u}));
    // A window given by the file wins.
    state.frameDisplay.windows.push_back({0, 1, u""});
    chooseDefaultWindow(state);
    EXPECT_EQ(state.windowCentre, 0);
}

TEST(FileVoi, NonFiniteSamplesShowAsTheWindowEnds) {
    for (const bool inverted : {false, true}) {
        for (const bool useLut : {false, true}) {
            ViewerState state = stateWithChoices();
            state.frame.samples = {kNan, -kInf, kInf, 0.0f};
            (void)computeFrameStatistics(state.frame.samples, state.statistics);
            if (useLut) {
                state.voiLut = 0;
            } else {
                state.voiLut = -1;
                state.windowCentre = 40;
                state.windowWidth = 400;
            }
            state.inverted = inverted;
            renderDisplayPixels(state);
            const uint32_t low = inverted ? 0xFFFFFFu : 0u;
            const uint32_t high = inverted ? 0u : 0xFFFFFFu;
            SCOPED_TRACE(testing::Message() << "inverted " << inverted << " lut " << useLut);
            EXPECT_EQ(state.displayPixels[0], low);
            EXPECT_EQ(state.displayPixels[1], low);
            EXPECT_EQ(state.displayPixels[2], high);
        }
    }
}

}  // namespace
}  // namespace velmora
