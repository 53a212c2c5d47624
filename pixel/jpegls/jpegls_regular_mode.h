#pragma once
// One sample in the regular mode of JPEG-LS (ISO/IEC 14495-1, A.3 to A.6): gradient
// quantisation, median edge prediction with bias correction, the Golomb-coded error and the
// context update.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "base/checked_alloc.h"
#include "pixel/jpegls/jpegls_bit_reader.h"
#include "pixel/jpegls/jpegls_context.h"
#include "pixel/jpegls/jpegls_golomb.h"
#include "pixel/jpegls/jpegls_parameters.h"

namespace velmora::jpegls {

// A.3.3: one local gradient quantised to -4 ... 4.
[[nodiscard]] inline int32_t quantizeGradient(const CodingParameters& p, int32_t d) {
    if (d <= -p.t3) return -4;
    if (d <= -p.t2) return -3;
    if (d <= -p.t1) return -2;
    if (d < -p.near) return -1;
    if (d <= p.near) return 0;
    if (d < p.t1) return 1;
    if (d < p.t2) return 2;
    if (d < p.t3) return 3;
    return 4;
}

// quantizeGradient for every difference of two samples in 0 ... MAXVAL, looked up at
// table[d + MAXVAL]. The value changes only where d crosses a threshold, so the table is at most
// nine constant runs, each written once from one evaluation: a 16-bit scan's 128 KiB table then
// costs a fill, not 131071 evaluations. False when the memory is not there.
[[nodiscard]] inline bool buildGradientTable(const CodingParameters& p, std::vector<int8_t>& table) {
    const int64_t low = -static_cast<int64_t>(p.maxVal);
    const int64_t end = static_cast<int64_t>(p.maxVal) + 1;
    table.clear();
    if (!reserveChecked(table, static_cast<uint64_t>(end - low))) return false;
    // Where each comparison in quantizeGradient changes its outcome; thresholds from a preset
    // segment need not be ordered, hence the sort.
    std::array<int64_t, 10> starts{low,
                                   1 - static_cast<int64_t>(p.t3),
                                   1 - static_cast<int64_t>(p.t2),
                                   1 - static_cast<int64_t>(p.t1),
                                   -static_cast<int64_t>(p.near),
                                   static_cast<int64_t>(p.near) + 1,
                                   p.t1,
                                   p.t2,
                                   p.t3,
                                   end};
    for (int64_t& start : starts) start = start < low ? low : (start > end ? end : start);
    std::sort(starts.begin(), starts.end());
    for (size_t i = 0; i + 1 < starts.size(); ++i) {
        if (starts[i + 1] == starts[i]) continue;
        const auto value = static_cast<int8_t>(quantizeGradient(p, static_cast<int32_t>(starts[i])));
        table.insert(table.end(), static_cast<size_t>(starts[i + 1] - starts[i]), value);
    }
    return true;
}

// A.4.1: the median edge detector.
[[nodiscard]] inline int32_t medianPrediction(int32_t ra, int32_t rb, int32_t rc) {
    const int32_t low = ra < rb ? ra : rb;
    const int32_t high = ra < rb ? rb : ra;
    if (rc >= high) return low;
    if (rc <= low) return high;
    return ra + rb - rc;
}

// Decodes the sample of context q (81 Q1 + 9 Q2 + Q3, any sign; 0 in sample-interleaved mode
// when this component's gradients are all 0) with the neighbours ra, rb, rc. Lossless is
// NEAR = 0, known at compile time for the common case.
template <bool Lossless>
[[nodiscard]] inline int32_t decodeRegularSample(BitReader& reader, const CodingParameters& p,
                                                 std::array<RegularContext, 365>& contexts, int32_t q,
                                                 int32_t ra, int32_t rb, int32_t rc) {
    const int32_t near = Lossless ? 0 : p.near;
    // The sign of q is the sign of its first non-zero gradient (|9 Q2 + Q3| < 81, |Q3| < 9).
    const int32_t sign = q < 0 ? -1 : 1;
    RegularContext& ctx = contexts[static_cast<size_t>(q < 0 ? -q : q)];
    int32_t predicted = medianPrediction(ra, rb, rc) + sign * ctx.c;
    if (predicted < 0) predicted = 0;
    if (predicted > p.maxVal) predicted = p.maxVal;

    const int32_t k = golombParameter(ctx.n, ctx.a);
    const int64_t mapped = readGolomb(reader, k, p.limit, p.qbpp);
    // A.5.2 in reverse: odd values are negative errors, even ones positive; with NEAR = 0, k = 0
    // and 2 B <= -N the mapping is the other way round (the complement).
    int64_t errval = (mapped >> 1) ^ -(mapped & 1);
    if (near == 0 && k == 0 && 2 * ctx.b <= -ctx.n) errval = ~errval;
    updateRegular(ctx, errval, near, p.reset);
    return reconstruct<Lossless>(p, predicted, sign * errval);
}

}  // namespace velmora::jpegls
