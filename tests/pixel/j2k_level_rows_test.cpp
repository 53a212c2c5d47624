// The row-by-row inverse wavelet (band rows decoded a strip of code-blocks at a time, levels fed
// by the rows of the level below) against the whole-buffer transform it replaces in the
// decoder, and its AVX2 kernels against the baseline ones.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <cstdint>
#include <random>
#include <type_traits>
#include <vector>

#include "pixel/j2k/j2k_band_rows.h"
#include "pixel/j2k/j2k_dequantize.h"
#include "pixel/j2k/j2k_output.h"
#include "pixel/j2k/j2k_simd.h"
#include "pixel/j2k/j2k_tile.h"
#include "pixel/j2k/j2k_wavelet.h"

namespace velmora {
namespace {

struct Geometry {
    int32_t x0, y0, x1, y1, levels, blockExp;
};

// Origins of both parities, odd sizes, one-sample rows and columns, blocks smaller and larger
// than the bands.
const Geometry kGeometries[] = {{0, 0, 37, 29, 3, 2}, {3, 1, 20, 30, 2, 3}, {1, 2, 2, 19, 2, 2},
                                {5, 4, 40, 5, 3, 2},  {0, 0, 64, 64, 5, 4}, {7, 3, 8, 4, 1, 2},
                                {2, 9, 3, 40, 3, 2},  {11, 0, 90, 1, 2, 3}, {1, 1, 70, 45, 4, 6}};

std::vector<J2kTileComponent> structureOf(const Geometry& g, bool reversible) {
    J2kCodestream codestream;
    codestream.componentCount = 1;
    codestream.components[0].precision = 12;
    J2kCodingParams params;
    params.defaultCodingStyle.decompositionLevels = g.levels;
    params.defaultCodingStyle.codeBlockWidthExp = g.blockExp;
    params.defaultCodingStyle.codeBlockHeightExp = g.blockExp;
    params.defaultCodingStyle.transform = reversible ? 1 : 0;
    params.defaultQuantization.guardBits = 2;
    params.defaultQuantization.stepCount = 3 * g.levels + 1;
    for (int32_t& e : params.defaultQuantization.exponents) e = 12;
    std::vector<J2kTileComponent> components;
    EXPECT_TRUE(buildJ2kTileStructure(codestream, params, J2kTileRect{g.x0, g.y0, g.x1, g.y1}, 1u << 20, components));
    return components;
}

// The values a block decodes to: random half-units from its position, so that both paths see
// the same. Every seventh block fails to decode and every fifth is not included: zeros.
struct BlockSource {
    int32_t magnitude = 600;
    uint32_t seed = 1;
};

bool blockValues(const BlockSource& source, const J2kCodeBlock& block, std::vector<int32_t>& values) {
    const uint32_t key = source.seed * 7919u + static_cast<uint32_t>(block.x0) * 131u +
                         static_cast<uint32_t>(block.y0) * 977u + static_cast<uint32_t>(block.x1) * 31u;
    if (key % 7 == 3) return false;
    std::mt19937 random(key);
    std::uniform_int_distribution<int32_t> value(-source.magnitude, source.magnitude);
    values.resize(static_cast<size_t>(block.x1 - block.x0) * static_cast<size_t>(block.y1 - block.y0));
    for (int32_t& v : values) v = value(random);
    return true;
}

void markBlocks(std::vector<J2kTileComponent>& components) {
    uint32_t n = 0;
    for (J2kResolution& res : components[0].resolutions)
        for (J2kBand& band : res.bands)
            for (J2kPrecinct& precinct : band.precincts)
                for (J2kCodeBlock& block : precinct.codeBlocks) {
                    block.included = ++n % 5 != 0;
                    block.bitPlanes = 4;
                }
}

struct Context {
    BlockSource source;
};

bool decodeFromSource(void* context, const J2kBand& /*band*/, const J2kCodeBlock& block,
                      std::vector<int32_t>& values) {
    return blockValues(static_cast<Context*>(context)->source, block, values);
}

// The whole-buffer transform of the decoder's other path, as floats.
std::vector<float> wholeTransform(const Geometry& g, bool reversible, const BlockSource& source) {
    std::vector<J2kTileComponent> components = structureOf(g, reversible);
    markBlocks(components);
    J2kTileComponent& component = components[0];
    EXPECT_TRUE(attachJ2kBuffer(component, g.levels));
    std::vector<int32_t> values;
    for (J2kResolution& res : component.resolutions)
        for (J2kBand& band : res.bands)
            for (J2kPrecinct& precinct : band.precincts)
                for (J2kCodeBlock& block : precinct.codeBlocks)
                    if (block.included && block.x0 < block.x1 && block.y0 < block.y1 &&
                        blockValues(source, block, values))
                        storeCodeBlock(band, block, reversible, values);
    inverseDwt(component, g.levels, reversible);
    return component.samples;
}

template <typename T>
std::vector<float> rowTransform(const Geometry& g, bool reversible, const BlockSource& source, bool& inexact) {
    std::vector<J2kTileComponent> components = structureOf(g, reversible);
    markBlocks(components);
    J2kTileComponent& component = components[0];
    Context context{source};
    const bool integer = std::is_same_v<T, int32_t>;
    std::vector<std::array<J2kBandRows, 3>> bandRows(static_cast<size_t>(g.levels) + 1);
    std::vector<J2kLevelRows<T>> levels(static_cast<size_t>(g.levels));
    prepareJ2kBandRows(bandRows[0][0], component.resolutions[0].bands[0], integer, reversible, decodeFromSource,
                       &context);
    for (int32_t r = 1; r <= g.levels; ++r) {
        J2kLevelRows<T>& level = levels[static_cast<size_t>(r) - 1];
        for (J2kBand& band : component.resolutions[r].bands) {
            prepareJ2kBandRows(bandRows[r][band.orientation - 1], band, integer, reversible, decodeFromSource,
                               &context);
            level.bands[band.orientation - 1] = &bandRows[r][band.orientation - 1];
        }
        if (r == 1)
            level.lowerBand = &bandRows[0][0];
        else
            level.lowerLevel = &levels[static_cast<size_t>(r) - 2];
        EXPECT_TRUE(startJ2kLevelRows(level, component, r, reversible));
    }
    J2kLevelRows<T>& top = levels.back();
    EXPECT_EQ(top.width, g.x1 - g.x0);
    EXPECT_EQ(top.height, g.y1 - g.y0);
    std::vector<float> result;
    for (int32_t y = 0; y < top.height; ++y) {
        const T* row = nextJ2kLevelRow(top);
        for (int32_t x = 0; x < top.width; ++x) result.push_back(static_cast<float>(row[x]));
    }
    inexact = top.inexact;
    return result;
}

TEST(J2kLevelRows, GiveTheWholeTransformsValues) {
    for (const bool avx2 : {false, true}) {
        setJ2kAvx2Allowed(avx2);
        for (const Geometry& g : kGeometries)
            for (const bool reversible : {true, false}) {
                SCOPED_TRACE(testing::Message() << g.x0 << "," << g.y0 << " " << g.x1 << "," << g.y1 << " levels "
                                                << g.levels << " reversible " << reversible << " avx2 " << avx2);
                const BlockSource source{600, 5};
                const std::vector<float> expected = wholeTransform(g, reversible, source);
                bool inexact = true;
                EXPECT_EQ(rowTransform<float>(g, reversible, source, inexact), expected);
                if (!reversible) continue;
                // One-sample levels at odd coordinates are the one place integers stop.
                const std::vector<float> integers = rowTransform<int32_t>(g, true, source, inexact);
                if (!inexact) EXPECT_EQ(integers, expected);
            }
    }
    setJ2kAvx2Allowed(true);
}

TEST(J2kLevelRows, IntegersStopWhereFloatsWouldRound) {
    // Half-units of 2^24 make coefficients of 2^23, past the exact range: the integer rows say
    // so, and the bound of the whole transform agrees.
    const Geometry g{0, 0, 40, 24, 2, 3};
    bool inexact = false;
    static_cast<void>(rowTransform<int32_t>(g, true, BlockSource{1 << 24, 9}, inexact));
    EXPECT_TRUE(inexact);
    static_cast<void>(rowTransform<int32_t>(g, true, BlockSource{1 << 12, 9}, inexact));
    EXPECT_FALSE(inexact);

    std::vector<J2kTileComponent> components = structureOf(g, true);
    components[0].resolutions[2].bands[2].largest = kJ2kExactLimit;
    EXPECT_FALSE(integerDwtExact(components[0], 2));
    components[0].resolutions[2].bands[2].largest = 1000;
    EXPECT_TRUE(integerDwtExact(components[0], 2));
    // A one-column level at an odd x halves its sample.
    std::vector<J2kTileComponent> narrow = structureOf({3, 0, 4, 20, 1, 2}, true);
    EXPECT_FALSE(integerDwtExact(narrow[0], 1));
}

TEST(J2kLevelRows, BandRowsAreZeroWhereNoBlockWasDecoded) {
    // A band of 4 x 4 blocks in which no block decodes: every row reads as zeros, also when the
    // buffer held another strip's values before.
    const Geometry g{0, 0, 30, 30, 1, 2};
    std::vector<J2kTileComponent> components = structureOf(g, false);
    markBlocks(components);
    J2kBand& band = components[0].resolutions[1].bands[2];
    Context context{BlockSource{600, 3}};
    J2kBandRows rows;
    prepareJ2kBandRows(rows, band, false, false, decodeFromSource, &context);
    std::vector<float> expected(static_cast<size_t>(band.x1 - band.x0) * static_cast<size_t>(band.y1 - band.y0));
    J2kBand whole = band;
    whole.precincts.clear();
    whole.coefficients = expected.data();
    whole.stride = static_cast<size_t>(band.x1 - band.x0);
    std::vector<int32_t> values;
    for (J2kPrecinct& precinct : band.precincts)
        for (J2kCodeBlock& block : precinct.codeBlocks)
            if (block.included && blockValues(context.source, block, values))
                storeCodeBlock(whole, block, false, values);
    for (int32_t y = 0; y < band.y1 - band.y0; ++y) {
        const float* row = j2kBandRowFloat(rows, y);
        for (int32_t x = 0; x < band.x1 - band.x0; ++x)
            ASSERT_EQ(row[x], expected[static_cast<size_t>(y) * whole.stride + static_cast<size_t>(x)]) << x << "," << y;
    }
}

TEST(J2kLevelRows, DequantisingAndStoringGiveTheSameBitsWithAndWithoutAvx2) {
    // Rows long enough for the vector loops and their tails, with values at the edges of the
    // fast rounding range, halves, NaN and infinities.
    std::mt19937 random(11);
    std::uniform_int_distribution<int32_t> halfUnits(-(1 << 26), 1 << 26);
    std::uniform_real_distribution<float> sample(-5000.0f, 5000.0f);
    const int32_t width = 77, height = 3;
    std::vector<int32_t> values(static_cast<size_t>(width) * height);
    for (int32_t& v : values) v = halfUnits(random) >> (random() % 20);
    std::vector<float> samples(values.size());
    for (float& v : samples) v = sample(random);
    const float specials[] = {4194303.5f, 4194304.0f, -4194304.5f, 2.5f, -0.5f, 1e30f, -1e30f,
                              std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()};
    for (size_t i = 0; i < std::size(specials); ++i) samples[i * 17] = specials[i];
    std::vector<int32_t> integerSamples(values.size());
    for (size_t i = 0; i < values.size(); ++i) integerSamples[i] = values[i] >> 6;

    struct Result {
        std::vector<int32_t> integers;
        std::vector<float> halved, scaled;
        uint32_t largest = 0;
        std::vector<std::vector<uint8_t>> outputs;
    };
    auto run = [&](bool avx2) {
        setJ2kAvx2Allowed(avx2);
        Result result;
        J2kCodeBlock block;
        block.x1 = width;
        block.y1 = height;
        J2kBand band;
        band.x1 = width;
        band.y1 = height;
        band.stride = static_cast<size_t>(width);
        band.stepSize = 0.0173f;
        result.integers.resize(values.size());
        band.integerCoefficients = result.integers.data();
        storeCodeBlock(band, block, true, values);
        result.largest = band.largest;
        band.integerCoefficients = nullptr;
        result.halved.resize(values.size());
        band.coefficients = result.halved.data();
        storeCodeBlock(band, block, true, values);
        result.scaled.resize(values.size());
        band.coefficients = result.scaled.data();
        storeCodeBlock(band, block, false, values);
        for (const int32_t bytes : {1, 2, 4})
            for (const int32_t components : {1, 3})
                for (const int32_t precision : {8, 12, 16, 30})
                    for (const bool isSigned : {false, true}) {
                        J2kCodestream codestream;
                        codestream.planeWidth = width;
                        codestream.planeHeight = height;
                        codestream.componentCount = components;
                        codestream.bytesPerSample = bytes;
                        for (int32_t c = 0; c < components; ++c) codestream.components[c] = {precision, isSigned, 1, 1};
                        EXPECT_TRUE(initJ2kOutput(codestream));
                        storeTile(codestream, 0, samples.data(), 0, 0, width, height);
                        if (components > 1)
                            storeTileInteger(codestream, 1, integerSamples.data(), 0, 0, width, height);
                        result.outputs.push_back(codestream.output);
                    }
        return result;
    };
    const Result baseline = run(false);
    const Result avx2 = run(true);
    setJ2kAvx2Allowed(true);
    EXPECT_EQ(avx2.integers, baseline.integers);
    EXPECT_EQ(avx2.largest, baseline.largest);
    for (size_t i = 0; i < values.size(); ++i) {
        ASSERT_EQ(avx2.halved[i], baseline.halved[i]) << i;
        ASSERT_EQ(avx2.scaled[i], baseline.scaled[i]) << i;
        // The integers are the float path's values, and the largest bounds them.
        ASSERT_EQ(static_cast<float>(baseline.integers[i]), baseline.halved[i]) << i;
        ASSERT_LE(static_cast<uint32_t>(std::abs(baseline.integers[i])), baseline.largest) << i;
    }
    EXPECT_EQ(avx2.outputs, baseline.outputs);
}

}  // namespace
}  // namespace velmora
