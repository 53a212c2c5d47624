// Statistics and rendering of frames that keep their stored cells equal those of the same frame
// as floats, on hand-made value tables that reach every corner: padding, infinities, zeros of
// both signs, fractional rescales, and frames on both sides of the one-pass size.
#include "display/frame_statistics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "display/frame_display.h"
#include "display/frame_render.h"
#include "support/grey_frames.h"

namespace velmora {
namespace {

uint32_t bitsOf(double value) {
    const auto f = static_cast<float>(value);
    uint32_t bits = 0;
    std::memcpy(&bits, &f, 4);
    return bits;
}

struct Case {
    const char* name;
    int32_t cellBytes;
    int32_t width, height;
    uint32_t cellRange;  // cells drawn from 0 .. cellRange - 1
    std::function<float(uint32_t)> value;
    // Cells placed first, in this order, before the random ones.
    std::vector<uint32_t> leading;
};

FrameBuffer cellFrame(const Case& c, uint32_t seed) {
    FrameBuffer frame;
    frame.width = c.width;
    frame.height = c.height;
    frame.greyCellBytes = c.cellBytes;
    frame.cellValues.resize(c.cellBytes == 1 ? 256u : 65536u);
    for (uint32_t k = 0; k < frame.cellValues.size(); ++k) frame.cellValues[k] = c.value(k);
    std::mt19937 random(seed);
    const size_t n = static_cast<size_t>(c.width) * static_cast<size_t>(c.height);
    frame.greyCells.resize(n * static_cast<size_t>(c.cellBytes));
    for (size_t i = 0; i < n; ++i) {
        const uint32_t cell = i < c.leading.size() ? c.leading[i] : random() % c.cellRange;
        frame.greyCells[i * static_cast<size_t>(c.cellBytes)] = static_cast<uint8_t>(cell & 0xFF);
        if (c.cellBytes == 2) frame.greyCells[2 * i + 1] = static_cast<uint8_t>(cell >> 8);
    }
    return frame;
}

TEST(FrameStatistics, CellsEqualFloats) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<Case> cases = {
        {"16-bit whole values, one pass", 2, 600, 500, 4096,
         [](uint32_t k) { return static_cast<float>(k) - 1024.0f; }, {}},
        {"16-bit whole values, two passes", 2, 300, 250, 4096, [](uint32_t k) { return static_cast<float>(k); }, {}},
        {"fractional rescale", 2, 600, 500, 65536,
         [](uint32_t k) { return static_cast<float>(static_cast<double>(k) * 0.3 - 7.0); }, {}},
        {"signed cells", 2, 520, 510, 65536,
         [](uint32_t k) { return static_cast<float>(static_cast<int16_t>(k)); }, {}},
        {"padding", 2, 600, 500, 2000, [nan](uint32_t k) { return k < 50 ? nan : static_cast<float>(k); }, {3}},
        {"every sample padding", 2, 300, 300, 40, [nan](uint32_t) { return nan; }, {}},
        {"an infinity", 2, 600, 500, 3000,
         [inf](uint32_t k) { return k == 7 ? inf : static_cast<float>(k) * -1.5f; }, {7}},
        {"minus zero first, zero the minimum", 2, 600, 500, 3000,
         [](uint32_t k) { return k == 1 ? -0.0f : static_cast<float>(k == 0 ? 0 : k); }, {5, 1, 0}},
        {"plus zero first, zero the maximum", 2, 300, 250, 3000,
         [](uint32_t k) { return k == 1 ? -0.0f : -static_cast<float>(k); }, {9, 0, 1}},
        {"one value", 2, 300, 250, 1, [](uint32_t) { return 12.0f; }, {}},
        {"8-bit cells", 1, 600, 500, 256, [](uint32_t k) { return static_cast<float>(k) * 2.0f - 100.0f; }, {}},
        {"8-bit cells, padding", 1, 300, 250, 256,
         [nan](uint32_t k) { return k == 0 ? nan : static_cast<float>(k); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const FrameBuffer frame = cellFrame(c, 99);
        FrameBuffer floats;
        floats.width = frame.width;
        floats.height = frame.height;
        floats.samples = greyFloats(frame);
        ASSERT_EQ(floats.samples.size(), static_cast<size_t>(c.width) * static_cast<size_t>(c.height));
        FrameStatistics fromCells;
        FrameStatistics fromFloats;
        ASSERT_TRUE(computeGreyFrameStatistics(frame, fromCells));
        ASSERT_TRUE(computeGreyFrameStatistics(floats, fromFloats));
        EXPECT_EQ(fromCells.sampleCount, fromFloats.sampleCount);
        EXPECT_EQ(bitsOf(fromCells.minValue), bitsOf(fromFloats.minValue)) << fromCells.minValue;
        EXPECT_EQ(bitsOf(fromCells.maxValue), bitsOf(fromFloats.maxValue)) << fromCells.maxValue;
        EXPECT_EQ(fromCells.histogramOrigin, fromFloats.histogramOrigin);
        EXPECT_EQ(fromCells.histogramBinWidth, fromFloats.histogramBinWidth);
        EXPECT_EQ(fromCells.histogram, fromFloats.histogram);

        // The pictures too: through the window functions and through a VOI LUT over part of the range.
        VoiLut lut;
        lut.firstMapped = static_cast<int32_t>(fromFloats.minValue) + 7;
        lut.bits = 12;
        for (uint32_t k = 0; k < 900; ++k) lut.entries.push_back(static_cast<uint16_t>((k * 37) % 4096));
        for (int32_t way = 0; way < 4; ++way) {
            GreyRendering how;
            how.voi.function = way == 1 ? VoiFunction::LinearExact : way == 2 ? VoiFunction::Sigmoid : VoiFunction::Linear;
            how.voi.centre = fromFloats.minValue + (fromFloats.maxValue - fromFloats.minValue) / 3.0;
            how.voi.width = std::max(2.0, (fromFloats.maxValue - fromFloats.minValue) / 2.0);
            if (way == 3) how.voi.lut = &lut;
            how.paletteIndex = way % 2;
            how.inverted = way == 2;
            std::vector<uint32_t> a, b;
            std::vector<uint8_t> scratchA, scratchB;
            ASSERT_TRUE(renderFramePixels(frame, how, a, scratchA));
            ASSERT_TRUE(renderFramePixels(floats, how, b, scratchB));
            EXPECT_EQ(a, b) << "way " << way;
        }
    }
}

}  // namespace
}  // namespace velmora
