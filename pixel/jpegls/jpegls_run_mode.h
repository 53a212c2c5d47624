#pragma once
// The run mode of JPEG-LS (ISO/IEC 14495-1, A.7): run lengths coded in blocks of 2^J[RUNindex]
// samples, and the run interruption sample that ends a run before the end of the line.
#include <array>
#include <cstdint>

#include "pixel/jpegls/jpegls_bit_reader.h"
#include "pixel/jpegls/jpegls_context.h"
#include "pixel/jpegls/jpegls_golomb.h"
#include "pixel/jpegls/jpegls_parameters.h"

namespace velmora::jpegls {

// A.7.1.1, table J.
inline constexpr std::array<int32_t, 32> kRunOrder = {0, 0, 0, 0, 1, 1, 1,  1,  2,  2,  2,  2,  3,  3,  3,  3,
                                                      4, 4, 5, 5, 6, 6, 7, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// A.7.1.2 (decoder side): the length of a run of at most `left` samples. A run that reaches the
// end of the line has no terminating 0 bit; a damaged remainder never carries the run past it.
[[nodiscard]] inline int32_t readRunLength(BitReader& reader, int32_t left, int32_t& runIndex) {
    int32_t run = 0;
    while (readBit(reader) != 0) {  // the ended data yields 0 bits, which ends the loop too
        const int32_t block = int32_t{1} << kRunOrder[static_cast<size_t>(runIndex)];
        const int32_t added = block < left - run ? block : left - run;
        run += added;
        if (added == block && runIndex < 31) ++runIndex;
        if (run == left) return run;
    }
    run += static_cast<int32_t>(readBits(reader, kRunOrder[static_cast<size_t>(runIndex)]));
    return run < left ? run : left;
}

// A.7.2: the interruption sample after a run, with ra the run's value and rb the sample above.
// riType 1 (context 366, predicted by ra) when |rb - ra| <= NEAR, else riType 0 (context 365,
// predicted by rb). Sample-interleaved scans use riType 0 for every component (forceType0).
[[nodiscard]] inline int32_t decodeRunInterruption(BitReader& reader, const CodingParameters& p,
                                                   std::array<RunContext, 2>& contexts, int32_t ra, int32_t rb,
                                                   int32_t runIndex, bool forceType0) {
    const int32_t difference = rb - ra;
    const int32_t riType = !forceType0 && (difference < 0 ? -difference : difference) <= p.near ? 1 : 0;
    RunContext& ctx = contexts[static_cast<size_t>(riType)];
    const int32_t predicted = riType == 1 ? ra : rb;
    const int32_t sign = riType == 0 && rb < ra ? -1 : 1;
    const int64_t temp = riType == 1 ? ctx.a + (ctx.n >> 1) : ctx.a;

    const int32_t k = golombParameter(ctx.n, temp);
    const int64_t emErrval =
        readGolomb(reader, k, p.limit - kRunOrder[static_cast<size_t>(runIndex)] - 1, p.qbpp);
    const int64_t t = emErrval + riType;
    const int64_t map = t & 1;
    const int64_t magnitude = (t + map) / 2;
    const bool negative = (map != 0) == (k != 0 || 2 * ctx.nn >= ctx.n);
    const int64_t errval = negative ? -magnitude : magnitude;
    updateRun(ctx, errval, emErrval, riType, p.reset);
    return reconstruct<false>(p, predicted, sign * errval);
}

}  // namespace velmora::jpegls
