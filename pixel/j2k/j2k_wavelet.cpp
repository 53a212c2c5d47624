// Inverse wavelet (ISO/IEC 15444-1, F.3): 2D_INTERLEAVE, then 1D_SR on every row and on every
// column with whole-sample symmetric extension. Rows are lifted on de-interleaved copies;
// columns are lifted a whole row of samples at a time, which gives each sample exactly the
// arithmetic of a column-by-column transform.
#include "pixel/j2k/j2k_wavelet.h"

// GCC keeps loops with float compares and conversions scalar unless it may assume that no
// floating-point exception is observed (none is: results are the same either way).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif

#include <cstddef>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "pixel/j2k/j2k_simd.h"

namespace velmora {
namespace {

constexpr float kK = 1.2301741f;
constexpr float kInvK = 0.8128931f;
constexpr float kDelta = 0.44350687f;
constexpr float kGamma = 0.8829111f;
constexpr float kBeta = -0.052980117f;
constexpr float kAlpha = -1.5861343f;

// std::floor, written so that loops over it vectorise: magnitudes of 2^23 and more (and NaN,
// infinities) are integers or pass through unchanged.
[[gnu::always_inline]] inline float floorExact(float x) {
    const bool small = std::fabs(x) < 8388608.0f;
    const float inRange = small ? x : 0.0f;  // keeps the conversion defined
    const float truncated = static_cast<float>(static_cast<int32_t>(inRange));
    const float floored = truncated - (truncated > inRange ? 1.0f : 0.0f);
    return small ? floored : x;
}

// A level of one sample at an odd coordinate holds twice the signal (F.4.8) and is halved. A
// reversible one rounds down, as the lifting steps do, should a truncated stream make it odd.
template <typename T>
inline T halveLone(T value, bool reversible) {
    if constexpr (std::is_integral_v<T>) {
        return static_cast<T>(value >> 1);
    } else {
        return reversible ? floorExact(value * 0.5f) : value * 0.5f;
    }
}

// Lifting of one class of samples against the other on padded arrays: target[i] is updated
// from other[i + shift] and other[i + shift + 1], where other has one replicated sample on
// each side (index 0 and count + 1), which is the symmetric extension of F.3.7.
[[gnu::always_inline]] inline void liftLow53(float* target, int32_t count, const float* other) {
    for (int32_t i = 0; i < count; ++i) target[i] -= floorExact((other[i] + other[i + 1] + 2.0f) * 0.25f);
}
[[gnu::always_inline]] inline void liftHigh53(float* target, int32_t count, const float* other) {
    for (int32_t i = 0; i < count; ++i) target[i] += floorExact((other[i] + other[i + 1]) * 0.5f);
}
[[gnu::always_inline]] inline void lift97(float* target, int32_t count, const float* other, float c) {
    for (int32_t i = 0; i < count; ++i) target[i] -= c * (other[i] + other[i + 1]);
}
// The first two steps of the 9/7 with the scaling by K and 1/K done as they go: the same
// operations on every sample as scaling first, one pass fewer. target[i] is updated from a[i]
// and b[i].
[[gnu::always_inline]] inline void liftScaledLow97(float* target, int32_t count, const float* a, const float* b) {
    for (int32_t i = 0; i < count; ++i) target[i] = target[i] * kK - kDelta * (a[i] * kInvK + b[i] * kInvK);
}
[[gnu::always_inline]] inline void liftScaledHigh97(float* target, int32_t count, const float* a, const float* b) {
    for (int32_t i = 0; i < count; ++i) target[i] = target[i] * kInvK - kGamma * (a[i] + b[i]);
}
// The 5/3 on integers: an arithmetic shift is the floor of the division.
[[gnu::always_inline]] inline void liftLow53(int32_t* target, int32_t count, const int32_t* other) {
    for (int32_t i = 0; i < count; ++i) target[i] -= (other[i] + other[i + 1] + 2) >> 2;
}
[[gnu::always_inline]] inline void liftHigh53(int32_t* target, int32_t count, const int32_t* other) {
    for (int32_t i = 0; i < count; ++i) target[i] += (other[i] + other[i + 1]) >> 1;
}

// Padded storage: low samples at low[1..sn], high at high[1..dn], with the edges replicated.
template <typename T>
struct Line {
    std::vector<T> low, high;
};

template <typename T>
[[gnu::always_inline]] inline void padLine(T* values, int32_t count) {
    values[0] = values[1];
    values[count + 1] = values[count];
}

// 1D_SR on the de-interleaved line; parity selects which neighbours a sample takes.
[[gnu::always_inline]] inline void liftLine(int32_t* low, int32_t* high, int32_t sn, int32_t dn, int32_t parity,
                                            bool /*reversible*/) {
    padLine(high, dn);
    liftLow53(low + 1, sn, high + parity);
    padLine(low, sn);
    liftHigh53(high + 1, dn, low + 1 - parity);
}

[[gnu::always_inline]] inline void liftLine(float* low, float* high, int32_t sn, int32_t dn, int32_t parity,
                                            bool reversible) {
    // Low sample i has high neighbours i - 1 + parity and i + parity (padded index +1);
    // high sample i has low neighbours i - parity and i + 1 - parity.
    float* lowTarget = low + 1;
    float* highTarget = high + 1;
    const float* highForLow = high + parity;
    const float* lowForHigh = low + 1 - parity;
    if (reversible) {
        padLine(high, dn);
        liftLow53(lowTarget, sn, highForLow);
        padLine(low, sn);
        liftHigh53(highTarget, dn, lowForHigh);
        return;
    }
    padLine(high, dn);
    liftScaledLow97(lowTarget, sn, highForLow, highForLow + 1);
    padLine(low, sn);
    liftScaledHigh97(highTarget, dn, lowForHigh, lowForHigh + 1);
    padLine(high, dn);
    lift97(lowTarget, sn, highForLow, kBeta);
    padLine(low, sn);
    lift97(highTarget, dn, lowForHigh, kAlpha);
}

// The vertical pass: the same lifting with whole rows as samples. The steps run as a wavefront
// down the rows, each a fixed number of rows behind the one before, so that the rows are
// traversed once while they are in cache; every row still takes each step after its neighbours
// took the step before and before they take the next, which gives every sample the same
// operands as step-by-step lifting over all rows.
void liftRows(std::vector<int32_t*>& lowRows, std::vector<int32_t*>& highRows, int32_t sn, int32_t dn,
              int32_t parity, int32_t width, bool /*reversible*/) {
    int32_t** low = lowRows.data();
    int32_t** high = highRows.data();
    low[0] = low[1];
    low[sn + 1] = low[sn];
    high[0] = high[1];
    high[dn + 1] = high[dn];
    const int32_t rows = std::max(sn, dn);
    for (int32_t t = 0; t <= rows; ++t) {
        if (t < sn) {
            int32_t* target = low[t + 1];
            const int32_t* a = high[t + parity];
            const int32_t* b = high[t + parity + 1];
            for (int32_t x = 0; x < width; ++x) target[x] -= (a[x] + b[x] + 2) >> 2;
        }
        const int32_t i = t - 1;
        if (i >= 0 && i < dn) {
            int32_t* target = high[i + 1];
            const int32_t* a = low[i + 1 - parity];
            const int32_t* b = low[i + 2 - parity];
            for (int32_t x = 0; x < width; ++x) target[x] += (a[x] + b[x]) >> 1;
        }
    }
}

void liftRows(std::vector<float*>& lowRows, std::vector<float*>& highRows, int32_t sn, int32_t dn, int32_t parity,
              int32_t width, bool reversible) {
    float** low = lowRows.data();
    float** high = highRows.data();
    auto pad = [](float** rows, int32_t count) {
        rows[0] = rows[1];
        rows[count + 1] = rows[count];
    };
    pad(low, sn);
    pad(high, dn);
    // Low row i takes high rows i - 1 + parity and i + parity, high row i low rows i - parity
    // and i + 1 - parity (padded index + 1).
    auto lowStep = [&](int32_t i, int kind, float c) {
        if (i < 0 || i >= sn) return;
        float* t = low[i + 1];
        const float* a = high[i + parity];
        const float* b = high[i + parity + 1];
        if (kind == 0) {
            for (int32_t x = 0; x < width; ++x) t[x] -= floorExact((a[x] + b[x] + 2.0f) * 0.25f);
        } else if (kind == 3) {
            liftScaledLow97(t, width, a, b);
        } else {
            for (int32_t x = 0; x < width; ++x) t[x] -= c * (a[x] + b[x]);
        }
    };
    auto highStep = [&](int32_t i, int kind, float c) {
        if (i < 0 || i >= dn) return;
        float* t = high[i + 1];
        const float* a = low[i + 1 - parity];
        const float* b = low[i + 2 - parity];
        if (kind == 1) {
            for (int32_t x = 0; x < width; ++x) t[x] += floorExact((a[x] + b[x]) * 0.5f);
        } else if (kind == 4) {
            liftScaledHigh97(t, width, a, b);
        } else {
            for (int32_t x = 0; x < width; ++x) t[x] -= c * (a[x] + b[x]);
        }
    };
    const int32_t rows = std::max(sn, dn);
    if (reversible) {
        for (int32_t t = 0; t <= rows; ++t) {
            lowStep(t, 0, 0.0f);
            highStep(t - 1, 1, 0.0f);
        }
        return;
    }
    // Each row is scaled in its first step: no row is read before it.
    for (int32_t t = 0; t <= rows + 3; ++t) {
        lowStep(t - 1, 3, kDelta);
        highStep(t - 2, 4, kGamma);
        lowStep(t - 3, 2, kBeta);
        highStep(t - 4, 2, kAlpha);
    }
}

}  // namespace

void inverseDwt1D(float* samples, int32_t count, int32_t parity, bool reversible) {
    if (count <= 0) return;
    if (count == 1) {
        if ((parity & 1) != 0) samples[0] = halveLone(samples[0], reversible);
        return;
    }
    parity &= 1;
    const int32_t sn = parity == 0 ? (count + 1) / 2 : count / 2;
    const int32_t dn = count - sn;
    Line<float> line;
    line.low.assign(static_cast<size_t>(sn) + 2, 0.0f);
    line.high.assign(static_cast<size_t>(dn) + 2, 0.0f);
    for (int32_t i = 0; i < count; ++i) {
        const bool isLow = ((i + parity) & 1) == 0;
        (isLow ? line.low : line.high)[static_cast<size_t>(i / 2) + 1] = samples[i];
    }
    liftLine(line.low.data(), line.high.data(), sn, dn, parity, reversible);
    for (int32_t i = 0; i < count; ++i) {
        const bool isLow = ((i + parity) & 1) == 0;
        samples[i] = (isLow ? line.low : line.high)[static_cast<size_t>(i / 2) + 1];
    }
}

namespace {

template <typename T>
void inverseDwtOf(J2kTileComponent& component, T* buffer, int32_t levels, bool reversible) {
    const J2kResolution& top = component.resolutions[levels];
    const auto stride = static_cast<size_t>(top.x1 - top.x0);
    Line<T> lines[2];
    std::vector<uint8_t> moved;
    std::vector<T*> lowRows, highRows;
    for (int32_t r = 1; r <= levels; ++r) {
        const J2kResolution& res = component.resolutions[r];
        const J2kResolution& lower = component.resolutions[r - 1];
        const int32_t width = res.x1 - res.x0, height = res.y1 - res.y0;
        if (width <= 0 || height <= 0) continue;
        const int32_t parityX = res.x0 & 1, parityY = res.y0 & 1;
        // Low-pass columns and rows: the lower level's size (the even coordinates of the level).
        const int32_t sn = lower.x1 - lower.x0, dn = width - sn;
        const int32_t sl = lower.y1 - lower.y0, dl = height - sl;
        // Where row m (low rows on top, high rows below them) goes in the interleaved level.
        auto place = [&](int32_t m) { return m < sl ? 2 * m + parityY : 2 * (m - sl) + 1 - parityY; };

        // Rows: L | H halves of each row become the interleaved, transformed row, written straight
        // to its interleaved place. The places are followed cycle by cycle, each row read into a
        // line before the row from the cycle is written over it.
        for (Line<T>& line : lines) {
            line.low.assign(static_cast<size_t>(sn) + 2, T{});
            line.high.assign(static_cast<size_t>(dn) + 2, T{});
        }
        auto load = [&](Line<T>& line, int32_t m) {
            const T* row = buffer + static_cast<size_t>(m) * stride;
            std::memcpy(line.low.data() + 1, row, static_cast<size_t>(sn) * sizeof(T));
            std::memcpy(line.high.data() + 1, row + sn, static_cast<size_t>(dn) * sizeof(T));
        };
        auto liftAndStore = [&](Line<T>& line, int32_t m) {
            T* row = buffer + static_cast<size_t>(m) * stride;
            if (width == 1) {
                // One sample: the low line holds it when the level starts even, the high one otherwise.
                const T value = sn == 1 ? line.low[1] : line.high[1];
                row[0] = parityX != 0 ? halveLone(value, reversible) : value;
                return;
            }
            liftLine(line.low.data(), line.high.data(), sn, dn, parityX, reversible);
            const T* low = line.low.data() + 1;
            const T* high = line.high.data() + 1;
            const T* even = parityX == 0 ? low : high;
            const T* odd = parityX == 0 ? high : low;
            const int32_t pairs = width / 2;
            for (int32_t i = 0; i < pairs; ++i) {
                row[2 * i] = even[i];
                row[2 * i + 1] = odd[i];
            }
            if ((width & 1) != 0) row[width - 1] = even[pairs];
        };
        moved.assign(static_cast<size_t>(height), 0);
        for (int32_t first = 0; first < height; ++first) {
            if (moved[static_cast<size_t>(first)] != 0) continue;
            int current = 0;
            load(lines[current], first);
            moved[static_cast<size_t>(first)] = 1;
            int32_t m = first;
            for (;;) {
                const int32_t target = place(m);
                const bool open = moved[static_cast<size_t>(target)] == 0;
                if (open) {
                    load(lines[1 - current], target);
                    moved[static_cast<size_t>(target)] = 1;
                }
                liftAndStore(lines[current], target);
                if (!open) break;  // the cycle is closed
                current = 1 - current;
                m = target;
            }
        }

        // Columns: the rows are in place, lifted a whole row of samples at a time.
        if (height == 1) {
            if (parityY != 0)
                for (int32_t x = 0; x < width; ++x) buffer[x] = halveLone(buffer[x], reversible);
            continue;
        }
        lowRows.assign(static_cast<size_t>(sl) + 2, nullptr);
        highRows.assign(static_cast<size_t>(dl) + 2, nullptr);
        for (int32_t i = 0; i < sl; ++i)
            lowRows[static_cast<size_t>(i) + 1] = buffer + static_cast<size_t>(2 * i + parityY) * stride;
        for (int32_t i = 0; i < dl; ++i)
            highRows[static_cast<size_t>(i) + 1] = buffer + static_cast<size_t>(2 * i + 1 - parityY) * stride;
        liftRows(lowRows, highRows, sl, dl, parityY, width, reversible);
    }
}

// Bounds of the magnitudes through one 1D level: low samples within low, high ones within
// high give at most low + high / 2 + 2 after the first step and low + 3 high / 2 + 3 after
// the second, for every sample.
constexpr double liftedBound(double low, double high) { return low + 1.5 * high + 3.0; }

}  // namespace

void inverseDwt(J2kTileComponent& component, int32_t levels, bool reversible) {
    inverseDwtOf(component, component.samples.data(), levels, reversible);
}

double integerDwtBound(const J2kTileComponent& component, int32_t levels) {
    constexpr double outside = 2.0 * kJ2kExactLimit;
    double bound = component.resolutions[0].bands.empty() ? 0.0 : component.resolutions[0].bands[0].largest;
    if (bound > kJ2kExactLimit) return outside;
    for (int32_t r = 1; r <= levels; ++r) {
        const J2kResolution& res = component.resolutions[r];
        if ((res.x1 - res.x0 == 1 && (res.x0 & 1) != 0) || (res.y1 - res.y0 == 1 && (res.y0 & 1) != 0)) return outside;
        double band[4] = {bound, 0.0, 0.0, 0.0};
        for (const J2kBand& b : res.bands) band[b.orientation & 3] = b.largest;
        bound = liftedBound(liftedBound(band[0], band[1]), liftedBound(band[2], band[3]));
        if (bound > kJ2kExactLimit) return outside;
    }
    return bound;
}

bool integerDwtExact(const J2kTileComponent& component, int32_t levels) {
    return integerDwtBound(component, levels) <= kJ2kExactLimit;
}

void inverseDwtInteger(J2kTileComponent& component, int32_t levels) {
    inverseDwtOf(component, component.integers.data(), levels, true);
}

namespace {

// One vertical lifting step on a row: kind 0 and 1 the 5/3 steps, 3 and 4 the scaled first
// 9/7 steps, 2 the other 9/7 steps with coefficient c; the arithmetic of liftRows.
[[gnu::always_inline]] inline void rowStep(float* t, const float* a, const float* b, int32_t width, int kind, float c) {
    if (kind == 0) {
        for (int32_t x = 0; x < width; ++x) t[x] -= floorExact((a[x] + b[x] + 2.0f) * 0.25f);
    } else if (kind == 1) {
        for (int32_t x = 0; x < width; ++x) t[x] += floorExact((a[x] + b[x]) * 0.5f);
    } else if (kind == 3) {
        liftScaledLow97(t, width, a, b);
    } else if (kind == 4) {
        liftScaledHigh97(t, width, a, b);
    } else {
        for (int32_t x = 0; x < width; ++x) t[x] -= c * (a[x] + b[x]);
    }
}
[[gnu::always_inline]] inline void rowStep(int32_t* t, const int32_t* a, const int32_t* b, int32_t width, int kind, float /*c*/) {
    if (kind == 0) {
        for (int32_t x = 0; x < width; ++x) t[x] -= (a[x] + b[x] + 2) >> 2;
    } else {
        for (int32_t x = 0; x < width; ++x) t[x] += (a[x] + b[x]) >> 1;
    }
}

// 2D_INTERLEAVE of one row: even and odd samples into their places.
template <typename T>
[[gnu::always_inline]] inline void interleaveRow(T* row, const T* even, const T* odd, int32_t width) {
    const int32_t pairs = width / 2;
    for (int32_t k = 0; k < pairs; ++k) {
        row[2 * k] = even[k];
        row[2 * k + 1] = odd[k];
    }
    if ((width & 1) != 0) row[width - 1] = even[pairs];
}

// The row kernels once more for AVX2, and the choice between the two.
#if VELMORA_J2K_AVX2
template <typename T>
VELMORA_J2K_TARGET_AVX2 void liftLineAvx2(T* low, T* high, int32_t sn, int32_t dn, int32_t parity, bool reversible) {
    liftLine(low, high, sn, dn, parity, reversible);
}
template <typename T>
VELMORA_J2K_TARGET_AVX2 void rowStepAvx2(T* t, const T* a, const T* b, int32_t width, int kind, float c) {
    rowStep(t, a, b, width, kind, c);
}
template <typename T>
VELMORA_J2K_TARGET_AVX2 void interleaveRowAvx2(T* row, const T* even, const T* odd, int32_t width) {
    interleaveRow(row, even, odd, width);
}
#endif
template <typename T>
void liftLineRow(T* low, T* high, int32_t sn, int32_t dn, int32_t parity, bool reversible) {
#if VELMORA_J2K_AVX2
    if (j2kUseAvx2()) return liftLineAvx2(low, high, sn, dn, parity, reversible);
#endif
    liftLine(low, high, sn, dn, parity, reversible);
}
template <typename T>
void rowStepOf(T* t, const T* a, const T* b, int32_t width, int kind, float c) {
#if VELMORA_J2K_AVX2
    if (j2kUseAvx2()) return rowStepAvx2(t, a, b, width, kind, c);
#endif
    rowStep(t, a, b, width, kind, c);
}
template <typename T>
void interleaveRowOf(T* row, const T* even, const T* odd, int32_t width) {
#if VELMORA_J2K_AVX2
    if (j2kUseAvx2()) return interleaveRowAvx2(row, even, odd, width);
#endif
    interleaveRow(row, even, odd, width);
}

constexpr int32_t kRing = 8;  // rows of each class kept; a row is read at most 6 steps after it came in

double largestOf(const J2kBandRows* rows) {
    return rows != nullptr && rows->band != nullptr ? rows->band->largest : 0.0;
}

template <typename T>
T* ringRow(J2kLevelRows<T>& level, bool high, int32_t i) {
    const int32_t slot = (high ? kRing : 0) + (i & (kRing - 1));
    return level.ring.data() + static_cast<size_t>(slot) * static_cast<size_t>(level.width);
}

template <typename T>
const T* bandRowOf(J2kBandRows& rows, int32_t y) {
    if constexpr (std::is_same_v<T, int32_t>)
        return j2kBandRowInteger(rows, y);
    else
        return j2kBandRowFloat(rows, y);
}

// Copies row y of a band (or zeros where the band has no such row or is narrower than its
// place) into count samples.
template <typename T>
void bandRowInto(J2kBandRows* rows, int32_t y, T* target, int32_t count) {
    int32_t width = 0;
    if (rows != nullptr && rows->band != nullptr && y < rows->band->y1 - rows->band->y0)
        width = std::max(std::min(rows->band->x1 - rows->band->x0, count), 0);
    if (width > 0) std::memcpy(target, bandRowOf<T>(*rows, y), static_cast<size_t>(width) * sizeof(T));
    if (width < count) std::fill_n(target + width, count - width, T{});
}

// Reads row i of a class (low rows: the lower level's result and HL; high rows: LH and HH)
// and transforms it horizontally into its ring slot.
template <typename T>
void loadRow(J2kLevelRows<T>& level, bool high, int32_t i) {
    T* low = level.lineLow.data();
    T* highPart = level.lineHigh.data();
    if (high) {
        bandRowInto(level.bands[1], i, low + 1, level.sn);
        bandRowInto(level.bands[2], i, highPart + 1, level.dn);
    } else {
        if (level.lowerLevel != nullptr) {
            const T* row = nextJ2kLevelRow(*level.lowerLevel);
            if (level.sn > 0) std::memcpy(low + 1, row, static_cast<size_t>(level.sn) * sizeof(T));
            level.inexact = level.inexact || level.lowerLevel->inexact;
        } else {
            bandRowInto(level.lowerBand, i, low + 1, level.sn);
        }
        bandRowInto(level.bands[0], i, highPart + 1, level.dn);
    }
    if constexpr (std::is_same_v<T, int32_t>) {
        if (j2kLevelRowsBound(level) > kJ2kExactLimit) level.inexact = true;
        if (level.inexact) {
            // The result is not used; zeros keep the arithmetic within range.
            std::fill(level.lineLow.begin(), level.lineLow.end(), 0);
            std::fill(level.lineHigh.begin(), level.lineHigh.end(), 0);
        }
    }
    T* row = ringRow(level, high, i);
    const int32_t width = level.width;
    if (width == 1) {
        const T value = level.sn == 1 ? low[1] : highPart[1];
        row[0] = level.parityX != 0 ? halveLone(value, level.reversible) : value;
        return;
    }
    liftLineRow(low, highPart, level.sn, level.dn, level.parityX, level.reversible);
    interleaveRowOf(row, level.parityX == 0 ? low + 1 : highPart + 1, level.parityX == 0 ? highPart + 1 : low + 1,
                    width);
}

// One time step of the wavefront of liftRows.
template <typename T>
void stepLevel(J2kLevelRows<T>& level, int32_t t) {
    const int32_t sl = level.sl, dl = level.dl, p = level.parityY;
    for (; level.lowLoaded < std::min(t + 2, sl); ++level.lowLoaded) loadRow(level, false, level.lowLoaded);
    for (; level.highLoaded < std::min(t + 2, dl); ++level.highLoaded) loadRow(level, true, level.highLoaded);
    auto clampHigh = [dl](int32_t i) { return std::clamp(i, 0, dl - 1); };
    auto clampLow = [sl](int32_t i) { return std::clamp(i, 0, sl - 1); };
    auto lowStep = [&](int32_t i, int kind, float c) {
        if (i < 0 || i >= sl) return;
        rowStepOf(ringRow(level, false, i), ringRow(level, true, clampHigh(i - 1 + p)), ringRow(level, true, clampHigh(i + p)),
                level.width, kind, c);
    };
    auto highStep = [&](int32_t i, int kind, float c) {
        if (i < 0 || i >= dl) return;
        rowStepOf(ringRow(level, true, i), ringRow(level, false, clampLow(i - p)), ringRow(level, false, clampLow(i + 1 - p)),
                level.width, kind, c);
    };
    if (level.reversible) {
        lowStep(t, 0, 0.0f);
        highStep(t - 1, 1, 0.0f);
        return;
    }
    lowStep(t - 1, 3, kDelta);
    highStep(t - 2, 4, kGamma);
    lowStep(t - 3, 2, kBeta);
    highStep(t - 4, 2, kAlpha);
}

}  // namespace

template <typename T>
double j2kLevelRowsBound(const J2kLevelRows<T>& level) {
    const double lower =
        level.lowerLevel != nullptr ? j2kLevelRowsBound(*level.lowerLevel) : largestOf(level.lowerBand);
    return liftedBound(liftedBound(lower, largestOf(level.bands[0])),
                       liftedBound(largestOf(level.bands[1]), largestOf(level.bands[2])));
}

template <typename T>
bool startJ2kLevelRows(J2kLevelRows<T>& level, const J2kTileComponent& component, int32_t levels, bool reversible) {
    if (levels < 1) return false;
    const J2kResolution& res = component.resolutions[levels];
    const J2kResolution& below = component.resolutions[levels - 1];
    level.width = res.x1 - res.x0;
    level.height = res.y1 - res.y0;
    level.sn = below.x1 - below.x0;
    level.dn = level.width - level.sn;
    level.sl = below.y1 - below.y0;
    level.dl = level.height - level.sl;
    level.parityX = res.x0 & 1;
    level.parityY = res.y0 & 1;
    level.reversible = reversible;
    level.time = 0;
    level.lowLoaded = 0;
    level.highLoaded = 0;
    level.next = 0;
    if (level.width <= 0 || level.height <= 0) {
        // An empty level: no rows, or rows of no samples.
        level.width = std::max(level.width, 0);
        level.height = std::max(level.height, 0);
        level.ring.clear();
        return true;
    }
    if (level.sn < 0 || level.dn < 0 || level.sl < 0 || level.dl < 0) return false;
    if constexpr (std::is_same_v<T, int32_t>) {
        // One-sample levels at odd coordinates halve a sample: not for integers.
        if ((level.width == 1 && level.parityX != 0) || (level.height == 1 && level.parityY != 0)) level.inexact = true;
    }
    level.ring.assign(static_cast<size_t>(2 * kRing) * static_cast<size_t>(level.width), T{});
    level.lineLow.assign(static_cast<size_t>(level.sn) + 2, T{});
    level.lineHigh.assign(static_cast<size_t>(level.dn) + 2, T{});
    return true;
}

template <typename T>
const T* nextJ2kLevelRow(J2kLevelRows<T>& level) {
    const int32_t y = level.next++;
    if (level.width == 0) return level.ring.data();
    if (level.height == 1) {
        // No vertical lifting: the one row, halved when it is a high row.
        const bool high = level.sl == 0;
        loadRow(level, high, 0);
        T* row = ringRow(level, high, 0);
        if (level.parityY != 0)
            for (int32_t x = 0; x < level.width; ++x) row[x] = halveLone(row[x], level.reversible);
        return row;
    }
    const bool high = ((y + level.parityY) & 1) != 0;
    const int32_t i = high ? (y - 1 + level.parityY) / 2 : (y - level.parityY) / 2;
    const int32_t done = i + (level.reversible ? (high ? 1 : 0) : (high ? 4 : 3));
    while (level.time <= done) stepLevel(level, level.time++);
    return ringRow(level, high, i);
}

template bool startJ2kLevelRows(J2kLevelRows<float>&, const J2kTileComponent&, int32_t, bool);
template bool startJ2kLevelRows(J2kLevelRows<int32_t>&, const J2kTileComponent&, int32_t, bool);
template double j2kLevelRowsBound(const J2kLevelRows<float>&);
template double j2kLevelRowsBound(const J2kLevelRows<int32_t>&);
template const float* nextJ2kLevelRow(J2kLevelRows<float>&);
template const int32_t* nextJ2kLevelRow(J2kLevelRows<int32_t>&);

}  // namespace velmora
