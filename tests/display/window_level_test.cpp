// Window/level, statistics, presets and palettes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <utility>

#include "display/frame_render.h"
#include "display/palettes.h"
#include "display/window_level.h"
#include "support/memory_host.h"
#include "support/grey_frames.h"

namespace velmora {
namespace {

using memory::deleteSettingSection;
using memory::readSettingText;
using memory::writeSettingInt;
using memory::writeSettingText;

uint32_t rgb(uint32_t r, uint32_t g, uint32_t b) { return r << 16 | g << 8 | b; }

ViewerState greyState(std::vector<float> samples, int32_t width = 0) {
    ViewerState state;
    state.frame.width = width > 0 ? width : static_cast<int32_t>(samples.size());
    state.frame.height = static_cast<int32_t>(samples.size()) / state.frame.width;
    state.frame.samples = std::move(samples);
    return state;
}

// ---- Reference definitions: one sample at a time, as plainly as they read. ----

struct ReferenceStatistics {
    float minimum = 0, maximum = 0;
    double binWidth = 1.0;
    std::vector<uint32_t> histogram;
    uint64_t count = 0;
};

// Over the finite samples only: not-a-number and infinities are padding or undefined values.
ReferenceStatistics referenceStatistics(const std::vector<float>& all) {
    ReferenceStatistics r;
    std::vector<float> samples;
    for (const float v : all) {
        if (std::isfinite(v)) samples.push_back(v);
    }
    r.count = samples.size();
    r.histogram.assign(2048, 0);
    if (samples.empty()) return r;
    r.minimum = r.maximum = samples[0];
    for (const float v : samples) {
        if (v < r.minimum) r.minimum = v;
        if (v > r.maximum) r.maximum = v;
    }
    const float d = r.maximum - r.minimum;
    r.binWidth = d > 0 ? static_cast<double>(d * 0x1p-11f) : 1.0;
    r.histogram.assign(2048, 0);
    for (const float v : samples) {
        const double q = static_cast<double>(v - r.minimum) / r.binWidth;
        int64_t bin = 0;
        if (std::isnan(q)) bin = 0;
        else if (q >= 4096.0) bin = 2047;
        else bin = static_cast<int64_t>(q);
        if (bin > 2047) bin = 2047;
        if (bin < 0) bin = 0;
        ++r.histogram[static_cast<size_t>(bin)];
    }
    return r;
}

std::vector<uint32_t> referenceRender(const ViewerState& state) {
    const Palette& palette = paletteList()[static_cast<size_t>(state.paletteIndex)];
    const PaletteLookup lookup = paletteLookupTable(palette);
    const double c = state.windowCentre, w = state.windowWidth;
    double low, high;
    if (w <= 1) {
        low = c - w / 2;
        high = c + w / 2;
    } else {
        low = (c - 0.5) - (w - 1) / 2;
        high = (c - 0.5) + (w - 1) / 2;
    }
    const double scale = 255 / std::max(high - low, 1e-9);
    std::vector<uint32_t> out;
    for (const float v : greyFloats(state.frame)) {
        const double x = (static_cast<double>(v) - low) * scale;
        int index;
        if (x <= 0) index = 0;
        else if (x >= 255) index = 255;
        else if (std::isnan(x)) index = 0;
        else index = static_cast<int>(x + 0.5);
        if (state.inverted) index = 255 - index;
        out.push_back(lookup[static_cast<size_t>(index)]);
    }
    return out;
}

uint32_t bitsOf(double v) {
    const float f = static_cast<float>(v);
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return u;
}

// ---- Palettes ----

TEST(Palettes, NamesAndOrder) {
    const std::vector<std::u16string> names = {u"Grayscale", u"Hot",       u"Hot Iron (PET)", u"Jet",
                                               u"Rainbow",   u"Cool-Warm", u"Bone",           u"Viridis"};
    ASSERT_EQ(paletteList().size(), names.size());
    for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(paletteList()[i].name, names[i]) << i;
    EXPECT_EQ(&paletteList(), &paletteList());
}

TEST(Palettes, LookupEntries) {
    struct Case {
        int palette;
        int index;
        uint32_t colour;
    };
    const Case cases[] = {
        {0, 0, rgb(0, 0, 0)},        {0, 77, rgb(77, 77, 77)},    {0, 255, rgb(255, 255, 255)},
        {2, 51, rgb(50, 0, 100)},    {2, 0, rgb(0, 0, 0)},        {2, 255, rgb(255, 255, 255)},
        {3, 0, rgb(0, 0, 128)},      {3, 255, rgb(128, 0, 0)},    {5, 128, rgb(221, 220, 220)},
        {5, 0, rgb(59, 76, 192)},    {7, 255, rgb(253, 231, 37)}, {1, 255, rgb(255, 255, 255)},
    };
    for (const Case& c : cases) {
        const PaletteLookup lookup = paletteLookupTable(paletteList()[static_cast<size_t>(c.palette)]);
        EXPECT_EQ(lookup[static_cast<size_t>(c.index)], c.colour) << "palette " << c.palette << " index " << c.index;
    }
    const PaletteLookup grey = paletteLookupTable(paletteList()[0]);
    for (uint32_t i = 0; i < 256; ++i) EXPECT_EQ(grey[i], rgb(i, i, i));
}

// Every entry of every palette, from the stop tables written out once more here: a slip in the
// product's table (a stop, a position, a channel) changes some entry.
TEST(Palettes, EveryEntryFollowsTheStopTable) {
    struct Stop {
        double position;
        int red, green, blue;
    };
    const std::vector<std::vector<Stop>> tables = {
        {{0, 0, 0, 0}, {1, 255, 255, 255}},
        {{0, 0, 0, 0}, {0.33, 255, 0, 0}, {0.66, 255, 255, 0}, {1, 255, 255, 255}},
        {{0, 0, 0, 0}, {0.2, 50, 0, 100}, {0.4, 180, 20, 60}, {0.6, 240, 100, 0}, {0.8, 255, 200, 40},
         {1, 255, 255, 255}},
        {{0, 0, 0, 128}, {0.125, 0, 0, 255}, {0.375, 0, 255, 255}, {0.625, 255, 255, 0}, {0.875, 255, 0, 0},
         {1, 128, 0, 0}},
        {{0, 75, 0, 130}, {0.2, 0, 0, 255}, {0.4, 0, 200, 0}, {0.6, 255, 255, 0}, {0.8, 255, 128, 0},
         {1, 255, 0, 0}},
        {{0, 59, 76, 192}, {0.5, 221, 221, 221}, {1, 180, 4, 38}},
        {{0, 0, 0, 0}, {0.375, 84, 84, 116}, {0.75, 167, 199, 199}, {1, 255, 255, 255}},
        {{0, 68, 1, 84}, {0.25, 59, 82, 139}, {0.5, 33, 145, 140}, {0.75, 94, 201, 98}, {1, 253, 231, 37}},
    };
    ASSERT_EQ(paletteList().size(), tables.size());
    for (size_t p = 0; p < tables.size(); ++p) {
        const std::vector<Stop>& stops = tables[p];
        const PaletteLookup lookup = paletteLookupTable(paletteList()[p]);
        for (size_t i = 0; i < 256; ++i) {
            const double t = static_cast<double>(i) / 255.0;
            size_t j = 0;
            while (j + 2 < stops.size() && t > stops[j + 1].position) ++j;
            const Stop& a = stops[j];
            const Stop& b = stops[j + 1];
            const double f = std::clamp((t - a.position) / (b.position - a.position), 0.0, 1.0);
            const auto channel = [f](int from, int to) {
                return static_cast<uint32_t>(static_cast<int>((to - from) * f + from + 0.5));
            };
            EXPECT_EQ(lookup[i], rgb(channel(a.red, b.red), channel(a.green, b.green), channel(a.blue, b.blue)))
                << "palette " << p << " index " << i;
        }
    }
}

// ---- Statistics and percentiles ----

TEST(Statistics, MatchesReferenceOnRandomFrames) {
    std::mt19937 random(7);
    const float edges[] = {0.0f, -0.0f, 1e-40f, -1e-40f, 3.0e38f, -3.0e38f, 65535.0f, -32768.0f,
                           std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                           std::numeric_limits<float>::denorm_min(), 0.1f};
    for (int trial = 0; trial < 60; ++trial) {
        const size_t n = 1 + random() % 5000;
        std::vector<float> samples(n);
        const int style = trial % 8;
        std::uniform_real_distribution<float> wide(-5000.0f, 5000.0f);
        for (float& v : samples) {
            switch (style) {
                case 0: v = wide(random); break;
                case 1: v = static_cast<float>(random() % 4096) - 1024.0f; break;  // 12-bit CT
                case 2: v = edges[random() % std::size(edges)]; break;
                case 3: v = random() % 3 == 0 ? edges[random() % 6] : wide(random) * 1e-3f; break;
                case 4: v = static_cast<float>(random() % 2) * 0.5f; break;  // few distinct values
                case 5: v = (random() % 2 ? 1.0f : -1.0f) * static_cast<float>(random() % 100) * 1e-38f; break;
                default: v = static_cast<float>(random() % 60000) - 30000.0f; break;  // whole offsets
            }
        }
        // Whole offsets up to a late sample that is not: counting per offset must give way.
        if (style == 6) samples[n - 1 - random() % std::min<size_t>(n, 40)] = 17.25f;
        if (style == 7 && n > 1) samples[n / 2 + random() % (n / 2)] = std::numeric_limits<float>::quiet_NaN();
        ViewerState state = greyState(samples);
        (void)computeFrameStatistics(state.frame.samples, state.statistics);
        const ReferenceStatistics r = referenceStatistics(samples);
        SCOPED_TRACE(testing::Message() << "trial " << trial << " n " << n);
        EXPECT_EQ(bitsOf(state.statistics.minValue), bitsOf(r.minimum));
        EXPECT_EQ(bitsOf(state.statistics.maxValue), bitsOf(r.maximum));
        EXPECT_EQ(state.statistics.histogramOrigin, state.statistics.minValue);
        EXPECT_EQ(state.statistics.histogramBinWidth, r.binWidth);
        EXPECT_EQ(state.statistics.histogram, r.histogram);
        EXPECT_EQ(state.statistics.sampleCount, r.count);
    }
}

TEST(Statistics, LargeFramesMatchReference) {
    // Large frames of whole values take a one-pass route; every way out of it must agree too.
    std::mt19937 random(21);
    const size_t n = 512 * 512 + 3;
    struct Case {
        const char* name;
        float base;
        int spread;
        size_t oddAt;  // index of one sample that breaks the whole-value pattern, or n for none
        float oddValue;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"12-bit CT", -1024.0f, 4096, n, 0},
        {"16-bit wide", 0.0f, 65536, n, 0},
        {"wider than the value table", -40000.0f, 100000, n, 0},
        {"late fraction", 100.0f, 3000, n - 2, 17.25f},
        {"fraction in the last full block", 100.0f, 3000, n - 1000, 0.5f},
        {"late not-a-number", 0.0f, 3000, n - 5000, nan},
        {"tiny value next to a whole one", 1.0f, 3000, 700000 % n, 1e-10f},
        {"fractional first sample", 0.5f, 3000, n, 0},
        {"huge values", 3.0e7f, 1000, n, 0},
        {"zeros of both signs", 0.0f, 2, 5, -0.0f},
    };
    for (const Case& c : cases) {
        std::vector<float> samples(n);
        for (float& v : samples) v = c.base + static_cast<float>(random() % static_cast<uint32_t>(c.spread));
        if (c.oddAt < n) samples[c.oddAt] = c.oddValue;
        if (std::string(c.name) == "fractional first sample") samples[0] = 0.5f;
        if (std::string(c.name) == "zeros of both signs") std::fill(samples.begin(), samples.begin() + 5, 1.0f);
        ViewerState state = greyState(samples, 512);
        state.frame.height = 1;  // the shape does not matter here
        (void)computeFrameStatistics(state.frame.samples, state.statistics);
        const ReferenceStatistics r = referenceStatistics(samples);
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bitsOf(state.statistics.minValue), bitsOf(r.minimum));
        EXPECT_EQ(bitsOf(state.statistics.maxValue), bitsOf(r.maximum));
        EXPECT_EQ(state.statistics.histogramBinWidth, r.binWidth);
        EXPECT_EQ(state.statistics.histogram, r.histogram);
        EXPECT_EQ(state.statistics.sampleCount, r.count);
    }
}

TEST(Statistics, SignOfZeroExtremesFollowsTheFirstZero) {
    for (const bool negativeFirst : {false, true}) {
        std::vector<float> samples(37, 5.0f);
        samples[20] = negativeFirst ? -0.0f : 0.0f;
        samples[30] = negativeFirst ? 0.0f : -0.0f;
        ViewerState state = greyState(samples);
        (void)computeFrameStatistics(state.frame.samples, state.statistics);
        EXPECT_EQ(std::signbit(state.statistics.minValue), negativeFirst);
    }
}

TEST(Statistics, NonFiniteSamplesAreLeftOut) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::vector<float> samples;
        double minimum, maximum;
        uint64_t count;
    };
    const Case cases[] = {
        {"not-a-number between values", {1.0f, nan, 3.0f, nan, 2.0f, 5.0f, 4.0f, nan, 1.0f}, 1, 5, 6},
        {"not-a-number first", {nan, 7.0f, -2.0f}, -2, 7, 2},
        {"infinities", {-inf, 10.0f, inf, 20.0f}, 10, 20, 2},
        {"nothing finite", {nan, inf, -inf}, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewerState state = greyState(c.samples);
        (void)computeFrameStatistics(state.frame.samples, state.statistics);
        EXPECT_EQ(state.statistics.minValue, c.minimum);
        EXPECT_EQ(state.statistics.maxValue, c.maximum);
        EXPECT_EQ(state.statistics.sampleCount, c.count);
        uint64_t total = 0;
        for (const uint32_t bin : state.statistics.histogram) total += bin;
        EXPECT_EQ(total, c.count);
        // Percentiles and automatic windows stay within the finite values.
        const double p = percentileValue(state.statistics, 99.0);
        EXPECT_TRUE(std::isfinite(p));
        EXPECT_LE(p, std::max(c.maximum, c.minimum + 1.0));
        chooseDefaultWindow(state);
        EXPECT_TRUE(std::isfinite(state.windowCentre) && std::isfinite(state.windowWidth));
        EXPECT_GT(state.windowWidth, 0.0);
    }
    // The large-frame route gives way to the same result.
    std::vector<float> large(600 * 600);
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<float>(i % 4000) - 1000.0f;
    for (size_t i = 0; i < large.size(); i += 7) large[i] = nan;
    ViewerState state = greyState(large, 600);
    (void)computeFrameStatistics(state.frame.samples, state.statistics);
    const ReferenceStatistics r = referenceStatistics(large);
    EXPECT_EQ(state.statistics.minValue, r.minimum);
    EXPECT_EQ(state.statistics.maxValue, r.maximum);
    EXPECT_EQ(state.statistics.histogram, r.histogram);
    EXPECT_EQ(state.statistics.sampleCount, r.count);
}

TEST(Statistics, MaximumLandsInLastBinAndPercentilesReadUpperEdges) {
    std::vector<float> samples;
    for (int i = 0; i <= 2048; ++i) samples.push_back(static_cast<float>(i));
    ViewerState state = greyState(samples);
    (void)computeFrameStatistics(state.frame.samples, state.statistics);
    EXPECT_EQ(state.statistics.histogramBinWidth, 1.0);
    EXPECT_EQ(state.statistics.histogram[2047], 2u);  // 2047 and the maximum 2048
    EXPECT_EQ(percentileValue(state.statistics, 0), 1.0);      // upper edge of bin 0, not the minimum
    EXPECT_EQ(percentileValue(state.statistics, 100), 2048.0);  // the maximum
    EXPECT_EQ(percentileValue(state.statistics, 50), 1025.0);
}

TEST(Statistics, AllEqualFrame) {
    ViewerState state = greyState(std::vector<float>(100, 7.0f));
    (void)computeFrameStatistics(state.frame.samples, state.statistics);
    EXPECT_EQ(state.statistics.histogramBinWidth, 1.0);
    EXPECT_EQ(state.statistics.histogram[0], 100u);
    for (const double p : {0.0, 1.0, 50.0, 99.0, 100.0}) EXPECT_EQ(percentileValue(state.statistics, p), 8.0) << p;
    const std::vector<WindowPreset> presets = presetsForModality("");
    applyPreset(state, presets[2]);  // "Auto 1 - 99 %"
    ASSERT_EQ(presets[2].name, u"Auto 1 - 99 %");
    EXPECT_EQ(state.windowCentre, 8.5);
    EXPECT_EQ(state.windowWidth, 1.0);
}

TEST(Statistics, EmptyHistogramGivesMinimum) {
    ViewerState state;
    state.statistics.minValue = -3;
    EXPECT_EQ(percentileValue(state.statistics, 50), -3.0);
}

// ---- Windows and presets ----

TEST(Window, FromRange) {
    struct Case {
        double low, high, centre, width;
    };
    const Case cases[] = {{5, 5, 5.5, 1}, {0, 100, 50, 100}, {-10, -10 + 1e-7, -9.5, 1}, {3, 2, 3.5, 1}};
    for (const Case& c : cases) {
        WindowLevel window;
        windowFromRange(window, c.low, c.high);
        EXPECT_EQ(window.centre, c.centre);
        EXPECT_EQ(window.width, c.width);
    }
}

TEST(Window, PresetListsPerModality) {
    struct Case {
        const char* modality;
        size_t count;
        const char16_t* first;
    };
    const Case cases[] = {
        {"CT", 13, u"Soft tissue / abdomen  (C 40, W 400)"},
        {"PT", 9, u"0 - max"},
        {"NM", 9, u"0 - max"},
        {"MR", 7, u"Auto 1 - 99.5 %"},
        {"IO", 7, u"Auto 0.5 - 99.5 %"},
        {"PX", 7, u"Auto 0.5 - 99.5 %"},
        {"ct", 4, u"From file (DICOM window)"},
        {"", 4, u"From file (DICOM window)"},
        {"CT ", 4, u"From file (DICOM window)"},
    };
    for (const Case& c : cases) {
        const std::vector<WindowPreset> presets = presetsForModality(c.modality);
        ASSERT_EQ(presets.size(), c.count) << c.modality;
        EXPECT_EQ(presets.front().name, c.first) << c.modality;
        EXPECT_EQ(presets.back().name, u"Auto 0.5 - 99.5 %");
    }
    const std::vector<WindowPreset> ct = presetsForModality("CT");
    EXPECT_EQ(ct[4].name, u"Lung  (C -600, W 1500)");
    EXPECT_EQ(ct[4].first, -600);
    EXPECT_EQ(ct[4].second, 1500);
    const std::vector<WindowPreset> dx = presetsForModality("DX");
    EXPECT_EQ(dx[2].name, u"Soft tissue 2 - 99.9 %");
    EXPECT_EQ(dx[2].kind, PresetKind::PercentileRange);
}

TEST(Window, ZeroToMaxOnPet) {
    for (const auto& [minimum, low] : std::vector<std::pair<float, double>>{{-3.0f, -3.0}, {12.0f, 0.0}}) {
        std::vector<float> samples = {minimum, 100.0f, 50.0f, 75.0f};
        ViewerState state = greyState(samples);
        state.modality = "PT";
        (void)computeFrameStatistics(state.frame.samples, state.statistics);
        applyPreset(state, presetsForModality("PT")[0]);  // "0 - max"
        EXPECT_EQ(state.windowCentre - state.windowWidth / 2, low) << minimum;
        EXPECT_EQ(state.windowCentre + state.windowWidth / 2, 100.0) << minimum;
    }
}

TEST(Window, FixedAndFromFilePresets) {
    ViewerState state = greyState({0.0f, 10.0f});
    (void)computeFrameStatistics(state.frame.samples, state.statistics);
    applyPreset(state, {u"x", PresetKind::Fixed, 40, -3});  // a fixed preset sets even a bad width
    EXPECT_EQ(state.windowCentre, 40);
    EXPECT_EQ(state.windowWidth, -3);
    applyPreset(state, {u"x", PresetKind::FromFile, 0, 0});
    EXPECT_EQ(state.windowCentre, 5);
    EXPECT_EQ(state.windowWidth, 10);
    state.frameDisplay.windows.push_back({600, 1600, u""});
    applyPreset(state, {u"x", PresetKind::FromFile, 0, 0});
    EXPECT_EQ(state.windowCentre, 600);
    EXPECT_EQ(state.windowWidth, 1600);
    applyPreset(state, {u"x", PresetKind::MinMax, 0, 0});
    EXPECT_EQ(state.windowCentre, 5);
}

TEST(Window, DefaultPerModality) {
    // Samples 0..999: bins of width 999/2048.
    std::vector<float> ramp;
    for (int i = 0; i < 1000; ++i) ramp.push_back(static_cast<float>(i));
    struct Case {
        const char* modality;
        float maximum;
        double low;   // expected window edges as windowFromRange receives them
        double high;
    };
    ViewerState probe = greyState(ramp);
    (void)computeFrameStatistics(probe.frame.samples, probe.statistics);
    const double p995 = percentileValue(probe.statistics, 99.5), p05 = percentileValue(probe.statistics, 0.5), p1 = percentileValue(probe.statistics, 1);
    const Case cases[] = {
        {"MR", 999, p1, p995}, {"CR", 999, p05, p995}, {"MG", 999, p05, p995}, {"IO", 999, 0, 999},
        {"PX", 999, 0, 999},   {"PT", 999, 0, p995},   {"NM", 999, 0, p995},   {"", 999, 0, 999},
    };
    for (const Case& c : cases) {
        ViewerState state = greyState(ramp);
        state.modality = c.modality;
        (void)computeFrameStatistics(state.frame.samples, state.statistics);
        chooseDefaultWindow(state);
        EXPECT_DOUBLE_EQ(state.windowWidth, c.high - c.low) << c.modality;
        EXPECT_DOUBLE_EQ(state.windowCentre, (c.low + c.high) * 0.5) << c.modality;
    }
}

TEST(Window, DefaultForCtDependsOnMaximum) {
    for (const auto& [maximum, centre, width] :
         std::vector<std::tuple<float, double, double>>{{80.0f, 30.0, 100.0}, {100.0f, 40.0, 400.0}}) {
        ViewerState state = greyState({-20.0f, maximum, 10.0f});
        state.modality = "CT";
        (void)computeFrameStatistics(state.frame.samples, state.statistics);
        chooseDefaultWindow(state);
        EXPECT_EQ(state.windowCentre, centre) << maximum;
        EXPECT_EQ(state.windowWidth, width) << maximum;
    }
    ViewerState state = greyState({-20.0f, 80.0f});
    state.modality = "CT";
    state.frameDisplay.windows.push_back({-600, 1500, u""});
    (void)computeFrameStatistics(state.frame.samples, state.statistics);
    chooseDefaultWindow(state);
    EXPECT_EQ(state.windowCentre, -600);
}

TEST(Window, PolicyOnFrameRecordsAlone) {
    // What the thumbnail does: the frame's display info and statistics, no viewer.
    FrameDisplayInfo display;
    display.luts.push_back({u"", 100, 8, std::vector<uint16_t>(50, 0)});
    display.windows.push_back({-600, 1500, u""});
    display.function = VoiFunction::Sigmoid;
    FrameStatistics statistics;
    ASSERT_TRUE(computeFrameStatistics({-20.0f, 80.0f}, statistics));
    const std::string modality = "CT";
    const FrameWindowBasis frame{display, statistics, modality, 16};
    WindowChoice choice;
    chooseDefaultWindow(frame, choice);
    EXPECT_EQ(choice.voiLut, 0);
    EXPECT_EQ(choice.voiChoice, 0);
    EXPECT_EQ(choice.function, VoiFunction::Sigmoid);
    EXPECT_EQ(choice.window.centre, 125.0) << "a LUT's window is its input range";
    EXPECT_EQ(choice.window.width, 50.0);
    // A window preset leaves the LUT but not the file choice the L key moves on from.
    applyPreset(frame, {u"x", PresetKind::MinMax, 0, 0}, choice);
    EXPECT_EQ(choice.voiLut, -1);
    EXPECT_EQ(choice.voiChoice, 0);
    EXPECT_EQ(choice.window.centre, 30.0);
    EXPECT_EQ(choice.window.width, 100.0);
    applyPreset(frame, {u"x", PresetKind::FileChoice, 0, 0, 1}, choice);
    EXPECT_EQ(choice.voiChoice, 1);
    EXPECT_EQ(choice.window.centre, -600.0);
    const WindowChoice before = choice;
    EXPECT_FALSE(applyVoiChoice(display, 2, choice));
    EXPECT_EQ(choice.window.centre, before.window.centre);
    EXPECT_EQ(choice.voiChoice, before.voiChoice);
    EXPECT_TRUE(fileInversion(display, "MONOCHROME1"));
    display.hasPresentationShape = true;
    EXPECT_FALSE(fileInversion(display, "MONOCHROME1")) << "the Presentation LUT Shape wins";
}

// ---- Rendering ----

TEST(Render, WindowExamples) {
    struct Case {
        double centre, width;
        float sample;
        uint32_t index;
    };
    const Case cases[] = {
        {40, 400, -160, 0},  {40, 400, 40, 128},  {40, 400, 239, 255},   {40, 400, -1000, 0},
        {10, 1, 10, 128},    {10, 0.5, 9.75, 0},  {10, 0.5, 10.25, 255}, {10, 0.5, 10, 128},
        {10, 0, 10, 0},      {10, 0, 10.01f, 255},
    };
    for (const Case& c : cases) {
        ViewerState state = greyState({c.sample});
        state.windowCentre = c.centre;
        state.windowWidth = c.width;
        renderDisplayPixels(state);
        ASSERT_EQ(state.displayPixels.size(), 1u);
        EXPECT_EQ(state.displayPixels[0], rgb(c.index, c.index, c.index))
            << "C " << c.centre << " W " << c.width << " v " << c.sample;
    }
}

TEST(Render, InversionReversesThePalette) {
    ViewerState state = greyState({-1000.0f, 1000.0f, 0.0f});
    state.windowCentre = 0.5;
    state.windowWidth = 100;
    state.inverted = true;
    renderDisplayPixels(state);
    EXPECT_EQ(state.displayPixels[0], rgb(255, 255, 255));  // lowest sample white
    EXPECT_EQ(state.displayPixels[1], rgb(0, 0, 0));
    state.paletteIndex = 3;  // Jet, read backwards
    renderDisplayPixels(state);
    EXPECT_EQ(state.displayPixels[0], rgb(128, 0, 0));
    EXPECT_EQ(state.displayPixels[1], rgb(0, 0, 128));
}

TEST(Render, MatchesReferenceOnRandomFrames) {
    std::mt19937 random(11);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const float edges[] = {-0.0f, 0.0f, inf, -inf, 3e38f, -3e38f, 1e-45f, 39.5f, 40.5f, 239.0f, -160.0f, nan};
    for (int trial = 0; trial < 80; ++trial) {
        const size_t n = 1 + random() % 3000;
        std::vector<float> samples(n);
        std::uniform_real_distribution<float> values(-2000.0f, 2000.0f);
        for (float& v : samples) v = random() % 4 == 0 ? edges[random() % std::size(edges)] : values(random);
        ViewerState state = greyState(samples);
        const double centres[] = {40, 0.5, -600, 10, 1e9};
        const double widths[] = {400, 1, 0.5, 1e-12, 1500, 2.0};
        state.windowCentre = centres[random() % std::size(centres)] + (trial % 3) * 0.25;
        state.windowWidth = widths[random() % std::size(widths)];
        state.paletteIndex = static_cast<int32_t>(random() % 8);
        state.inverted = random() % 2 == 0;
        renderDisplayPixels(state);
        EXPECT_EQ(state.displayPixels, referenceRender(state)) << "trial " << trial;
    }
}

TEST(Render, ColourFrameIgnoresWindowPaletteAndInversion) {
    ViewerState state;
    state.frame.width = 2;
    state.frame.height = 1;
    state.frame.isColour = true;
    state.frame.rgb = {1, 2, 3, 250, 128, 0};
    state.image.photometricInterpretation = "RGB";
    state.windowCentre = 3;
    state.windowWidth = 2;
    state.paletteIndex = 4;
    state.inverted = true;
    renderDisplayPixels(state);
    EXPECT_EQ(state.displayPixels, (std::vector<uint32_t>{rgb(1, 2, 3), rgb(250, 128, 0)}));
    resetWindowLevel(state);
    EXPECT_EQ(state.windowCentre, 3);
    EXPECT_TRUE(state.inverted);
}

TEST(Render, ResetSetsInversionFromPhotometric) {
    for (const auto& [photometric, inverted] :
         std::vector<std::pair<std::string, bool>>{{"MONOCHROME1", true}, {"MONOCHROME2", false}, {"MONOCHROME1 ", false}}) {
        ViewerState state = greyState({0.0f, 100.0f});
        state.image.photometricInterpretation = photometric;
        state.inverted = !inverted;
        (void)computeFrameStatistics(state.frame.samples, state.statistics);
        resetWindowLevel(state);
        EXPECT_EQ(state.inverted, inverted) << photometric;
        EXPECT_EQ(state.windowCentre, 50);
        EXPECT_EQ(state.displayPixels[0], inverted ? rgb(255, 255, 255) : rgb(0, 0, 0));
    }
}

// ---- Palette choice ----

TEST(PaletteChoice, DefaultsFallbackAndWriteBack) {
    deleteSettingSection(u"Palette");
    struct Case {
        const char* modality;
        int32_t index;
    };
    for (const Case c : {Case{"PT", 2}, Case{"NM", 2}, Case{"CT", 0}, Case{"", 0}}) {
        ViewerState state;
        state.host = &memory::host();
        state.modality = c.modality;
        state.paletteIndex = 5;
        loadPaletteChoice(state);
        EXPECT_EQ(state.paletteIndex, c.index) << c.modality;
    }
    writeSettingText(u"Palette", u"CT", u"grayscale-ish");
    ViewerState ct;
    ct.host = &memory::host();
    ct.modality = "CT";
    ct.paletteIndex = 6;
    loadPaletteChoice(ct);
    EXPECT_EQ(ct.paletteIndex, 0);
    writeSettingText(u"Palette", u"CT", u"jet");  // case-sensitive
    loadPaletteChoice(ct);
    EXPECT_EQ(ct.paletteIndex, 0);

    ct.frame.width = 1;
    ct.frame.height = 1;
    ct.frame.samples = {0.0f};
    setPalette(ct, 7);
    EXPECT_EQ(ct.paletteIndex, 7);
    EXPECT_EQ(readSettingText(u"Palette", u"CT", u"", 128), u"Viridis");
    EXPECT_EQ(ct.displayPixels[0], paletteLookupTable(paletteList()[7])[0]);
    ViewerState next;
    next.host = &memory::host();
    next.modality = "CT";
    loadPaletteChoice(next);
    EXPECT_EQ(next.paletteIndex, 7);

    ViewerState none;  // no modality: the empty key
    none.host = &memory::host();
    setPalette(none, 4);
    EXPECT_EQ(readSettingText(u"Palette", u"", u"", 128), u"Rainbow");
    ViewerState plain;
    plain.host = &memory::host();
    loadPaletteChoice(plain);
    EXPECT_EQ(plain.paletteIndex, 4);
    deleteSettingSection(u"Palette");
}

TEST(PaletteChoice, KeyWidensEachByte) {
    deleteSettingSection(u"Palette");
    ViewerState state;
    state.host = &memory::host();
    state.modality = std::string("X\xE9");
    setPalette(state, 1);
    EXPECT_EQ(readSettingText(u"Palette", std::u16string{u'X', char16_t(0xFFE9)}, u"", 128), u"Hot");
    deleteSettingSection(u"Palette");
}

}  // namespace
}  // namespace velmora
