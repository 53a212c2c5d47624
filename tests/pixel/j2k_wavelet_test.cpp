// Inverse wavelets against forward lifting written from ISO/IEC 15444-1 F.4.
#include "pixel/j2k/j2k_wavelet.h"

#include <gtest/gtest.h>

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
    float high = 7.0f, low = 7.0f;
    inverseDwt1D(&high, 1, 1, true);
    inverseDwt1D(&low, 1, 0, false);
    EXPECT_EQ(high, 3.5f);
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

}  // namespace
}  // namespace velmora
