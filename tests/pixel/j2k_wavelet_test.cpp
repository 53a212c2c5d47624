// Inverse wavelets against forward lifting written from ISO/IEC 15444-1 F.4.
#include "pixel/j2k/j2k_wavelet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace velmora {
namespace {

int32_t reflect(int32_t i, int32_t n) {
    if (i < 0) i = -i;
    if (i >= n) i = 2 * n - i - 2;
    return i;
}

// Forward 5/3 (F.4.8.1) on integers, interleaved in place.
std::vector<float> forward53(const std::vector<int32_t>& x, int32_t parity) {
    const auto n = static_cast<int32_t>(x.size());
    std::vector<int64_t> y(x.begin(), x.end());
    if (n == 1) {
        if (parity == 1) y[0] *= 2;
        return {static_cast<float>(y[0])};
    }
    auto isHigh = [parity](int32_t i) { return ((i + parity) & 1) == 1; };
    for (int32_t i = 0; i < n; ++i)
        if (isHigh(i)) y[i] -= static_cast<int64_t>(std::floor((y[reflect(i - 1, n)] + y[reflect(i + 1, n)]) / 2.0));
    for (int32_t i = 0; i < n; ++i)
        if (!isHigh(i)) y[i] += static_cast<int64_t>(std::floor((y[reflect(i - 1, n)] + y[reflect(i + 1, n)] + 2) / 4.0));
    return std::vector<float>(y.begin(), y.end());
}

TEST(J2kWavelet, ReversibleRoundTripsEveryLengthAndParity) {
    std::mt19937 random(3);
    for (int32_t n = 1; n <= 33; ++n)
        for (int32_t parity = 0; parity < 2; ++parity) {
            std::vector<int32_t> x(static_cast<size_t>(n));
            for (int32_t& v : x) v = static_cast<int32_t>(random() % 65536) - 32768;
            std::vector<float> y = forward53(x, parity);
            inverseDwt1D(y.data(), n, parity, true);
            for (int32_t i = 0; i < n; ++i) ASSERT_EQ(y[i], static_cast<float>(x[i])) << n << " " << parity << " " << i;
        }
}

TEST(J2kWavelet, OneSampleLevels) {
    // A lone odd sample is halved; reversible, an odd one (only a truncated stream has them)
    // rounds down, as OpenJPH's ojph_expand does.
    float high = 7.0f, negative = -7.0f, low = 7.0f;
    inverseDwt1D(&high, 1, 1, true);
    inverseDwt1D(&negative, 1, 1, true);
    inverseDwt1D(&low, 1, 0, false);
    EXPECT_EQ(high, 3.0f);
    EXPECT_EQ(negative, -4.0f);
    EXPECT_EQ(low, 7.0f);
    float irreversible = 5.0f;
    inverseDwt1D(&irreversible, 1, 1, false);
    EXPECT_EQ(irreversible, 2.5f);
}

TEST(J2kWavelet, IrreversibleKeepsAConstant) {
    // A constant signal has no high-pass part and its low-pass samples are the constant
    // itself (the lifting steps undo the scaling by K: 1 + 4 beta gamma = 1 / K).
    for (int32_t n = 2; n <= 17; ++n)
        for (int32_t parity = 0; parity < 2; ++parity) {
            std::vector<float> y(static_cast<size_t>(n), 0.0f);
            for (int32_t i = 0; i < n; ++i)
                if (((i + parity) & 1) == 0) y[i] = 100.0f;
            inverseDwt1D(y.data(), n, parity, false);
            for (int32_t i = 0; i < n; ++i) EXPECT_NEAR(y[i], 100.0f, 1e-3f) << n << " " << parity;
        }
}

TEST(J2kWavelet, TwoDimensionsInPlaceAtAnOddOrigin) {
    // A one-level tile-component at origin (3, 1), 5 x 4: LL of 2 x 2 with a constant,
    // every other band 0: the reversible inverse gives the constant everywhere.
    J2kTileComponent component;
    component.resolutions.resize(2);
    component.resolutions[0] = J2kResolution{2, 1, 4, 3, 1, 1, 15, 15, {}};
    component.resolutions[1] = J2kResolution{3, 1, 8, 5, 1, 1, 15, 15, {}};
    component.samples.assign(20, 0.0f);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) component.samples[static_cast<size_t>(y) * 5 + x] = 42.0f;
    inverseDwt(component, 1, true);
    for (float v : component.samples) EXPECT_EQ(v, 42.0f);
}

TEST(J2kWavelet, TwoDimensionsEqualTheRowsThenTheColumnsOneByOne) {
    // The 2D transform reorders and batches the 1D one: the same float results, bit for bit,
    // over origins of both parities, odd sizes, one-sample rows and columns and several levels.
    struct Case {
        int32_t x0, y0, x1, y1, levels;
    };
    const Case cases[] = {{0, 0, 37, 29, 3}, {3, 1, 20, 30, 2}, {1, 2, 2, 19, 2}, {5, 4, 40, 5, 3}, {0, 0, 64, 64, 5}};
    std::mt19937 random(3);
    std::uniform_int_distribution<int32_t> value(-300, 300);
    for (const Case& c : cases) {
        for (const bool reversible : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.x0 << "," << c.y0 << " " << c.levels << " " << reversible);
            J2kTileComponent component;
            component.resolutions.resize(static_cast<size_t>(c.levels) + 1);
            for (int32_t r = 0; r <= c.levels; ++r) {
                const int32_t s = c.levels - r, d = 1 << s;
                component.resolutions[r] =
                    J2kResolution{(c.x0 + d - 1) >> s, (c.y0 + d - 1) >> s, (c.x1 + d - 1) >> s, (c.y1 + d - 1) >> s,
                                  1, 1, 15, 15, {}};
            }
            const int32_t width = c.x1 - c.x0, height = c.y1 - c.y0;
            component.samples.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
            for (float& v : component.samples) v = static_cast<float>(value(random));
            std::vector<float> expected = component.samples;
            for (int32_t r = 1; r <= c.levels; ++r) {
                const J2kResolution& res = component.resolutions[r];
                const J2kResolution& lower = component.resolutions[r - 1];
                const int32_t w = res.x1 - res.x0, h = res.y1 - res.y0;
                const int32_t sn = lower.x1 - lower.x0, sl = lower.y1 - lower.y0;
                // Low samples first in the buffer; 2D_INTERLEAVE puts them at the even coordinates.
                auto interleaved = [](int32_t m, int32_t low, int32_t parity) {
                    return m < low ? 2 * m + parity : 2 * (m - low) + 1 - parity;
                };
                std::vector<float> line;
                for (int32_t y = 0; y < h; ++y) {
                    line.assign(static_cast<size_t>(w), 0.0f);
                    float* row = expected.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
                    for (int32_t m = 0; m < w; ++m) line[interleaved(m, sn, res.x0 & 1)] = row[m];
                    inverseDwt1D(line.data(), w, res.x0 & 1, reversible);
                    std::copy(line.begin(), line.end(), row);
                }
                for (int32_t x = 0; x < w; ++x) {
                    line.assign(static_cast<size_t>(h), 0.0f);
                    for (int32_t m = 0; m < h; ++m)
                        line[interleaved(m, sl, res.y0 & 1)] = expected[static_cast<size_t>(m) * width + x];
                    inverseDwt1D(line.data(), h, res.y0 & 1, reversible);
                    for (int32_t y = 0; y < h; ++y) expected[static_cast<size_t>(y) * width + x] = line[y];
                }
            }
            inverseDwt(component, c.levels, reversible);
            for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(component.samples[i], expected[i]) << i;
        }
    }
}

}  // namespace
}  // namespace velmora
