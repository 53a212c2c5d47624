// Coding parameters of a JPEG-LS scan.
#include "pixel/jpegls/jpegls_parameters.h"

#include <algorithm>

namespace velmora::jpegls {
namespace {

// ISO/IEC 14495-1, C.2.4.1.1.1: CLAMP(value, low, MAXVAL).
int32_t clampThreshold(int32_t value, int32_t low, int32_t maxVal) {
    // A value above maxVal falls back to low, not to maxVal.
    return value > maxVal || value < low ? low : value;
}

// Smallest n with 2^n >= value (value >= 1).
int32_t bitsFor(int32_t value) {
    // 52 gives 6, since 32 < 52 <= 64; 1 gives 0.
    int32_t bits = 0;
    while ((int64_t{1} << bits) < value) ++bits;
    return bits;
}

}  // namespace

Thresholds defaultThresholds(int32_t maxVal, int32_t near) {
    Thresholds t;
    if (maxVal >= 128) {
        // For maxVal 255 and near 0 the factor is 1, giving thresholds 3, 7 and 21; it stops
        // growing at 16.
        const int32_t factor = (std::min(maxVal, 4095) + 128) / 256;
        t.t1 = factor + 2 + 3 * near;
        t.t2 = 4 * factor + 3 + 5 * near;
        t.t3 = 17 * factor + 4 + 7 * near;
    } else {
        // For maxVal 15 the factor is 16, so with near 0 the quotients are 0, 0 and 1 and the
        // minimums 2, 3 and 4 apply.
        const int32_t factor = 256 / (maxVal + 1);
        t.t1 = std::max(2, 3 / factor + 3 * near);
        t.t2 = std::max(3, 7 / factor + 5 * near);
        t.t3 = std::max(4, 21 / factor + 7 * near);
    }
    // In this order, because each clamped threshold is the lower bound of the next.
    t.t1 = clampThreshold(t.t1, near + 1, maxVal);
    t.t2 = clampThreshold(t.t2, t.t1, maxVal);
    t.t3 = clampThreshold(t.t3, t.t2, maxVal);
    return t;
}

CodingParameters makeCodingParameters(int32_t precision, int32_t near, const PresetParameters& presets) {
    CodingParameters p;
    // A preset of 0 selects the default. This comes first because the thresholds, range and bit
    // counts below derive from maxVal.
    p.maxVal = presets.maxVal != 0 ? presets.maxVal : (1 << precision) - 1;
    p.near = near;
    const Thresholds defaults = defaultThresholds(p.maxVal, near);
    p.t1 = presets.t1 != 0 ? presets.t1 : defaults.t1;
    p.t2 = presets.t2 != 0 ? presets.t2 : defaults.t2;
    p.t3 = presets.t3 != 0 ? presets.t3 : defaults.t3;
    p.reset = presets.reset != 0 ? presets.reset : 64;
    // For maxVal 255, near 2 gives 259 / 5 + 1 = 52 and qbpp 6; near 0 gives 256 and qbpp 8.
    p.range = (p.maxVal + 2 * near) / (2 * near + 1) + 1;
    p.qbpp = bitsFor(p.range);
    p.bpp = std::max(2, bitsFor(p.maxVal + 1));
    // 8-bit samples give 2 * (8 + 8) = 32, 16-bit samples 64.
    p.limit = 2 * (p.bpp + std::max(8, p.bpp));
    return p;
}

}  // namespace velmora::jpegls
