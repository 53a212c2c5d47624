#pragma once
// One sample in the regular mode of JPEG-LS (ISO/IEC 14495-1, A.3 to A.6): gradient
// quantisation, median edge prediction with bias correction, the Golomb-coded error and the
// context update.
#include <array>
#include <cstdint>
#include <vector>

#include "pixel/frame_alloc.h"
#include "pixel/jpegls_bit_reader.h"
#include "pixel/jpegls_context.h"
#include "pixel/jpegls_golomb.h"
#include "pixel/jpegls_parameters.h"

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
// table[d + MAXVAL]. False when the memory is not there.
[[nodiscard]] inline bool buildGradientTable(const CodingParameters& p, std::vector<int8_t>& table) {
    if (!resizeChecked(table, 2 * static_cast<uint64_t>(p.maxVal) + 1)) return false;
    for (int32_t d = -p.maxVal; d <= p.maxVal; ++d) {
        table[static_cast<size_t>(d + p.maxVal)] = static_cast<int8_t>(quantizeGradient(p, d));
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
