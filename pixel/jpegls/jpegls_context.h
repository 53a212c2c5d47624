#pragma once
// The adaptive context statistics of JPEG-LS (ISO/IEC 14495-1, A.2.2, A.6, A.7.2.2) and the
// Golomb parameter derived from them.
//
// A is kept in 64 bits and saturates at kMaxA: a valid stream keeps A below 2^33 (RESET times
// the largest error), so only damaged data can reach the bound, where the exact sum would
// outgrow any fixed width. That bounds k by 41 and every error value by 2^48.
#include <bit>
#include <cstdint>

namespace velmora::jpegls {

inline constexpr int64_t kMaxA = int64_t{1} << 40;

// Contexts 0 ... 364: the regular-mode contexts.
struct RegularContext {
    int64_t a = 0;
    int32_t b = 0;  // stays in -N + 1 ... 0 after every update
    int32_t c = 0;  // -128 ... 127
    int32_t n = 1;
};

// Contexts 365 and 366: the run interruption contexts (RItype 0 and 1).
struct RunContext {
    int64_t a = 0;
    int32_t n = 1;
    int32_t nn = 0;  // errors counted negative
};

// Smallest k with n * 2^k >= a (n >= 1). Equal to the loop of A.5.1: with a below 2^b(a) and n at
// least 2^(b(n) - 1), k is b(a) - b(n) or one more.
[[nodiscard]] inline int32_t golombParameter(int32_t n, int64_t a) {
    const int32_t guess = static_cast<int32_t>(std::bit_width(static_cast<uint64_t>(a))) -
                          static_cast<int32_t>(std::bit_width(static_cast<uint32_t>(n)));
    const int32_t k = guess < 0 ? 0 : guess;
    return (static_cast<int64_t>(n) << k) < a ? k + 1 : k;
}

// The regular-mode update of A.6.1 and A.6.2 after a sample with error value errval.
inline void updateRegular(RegularContext& ctx, int64_t errval, int32_t near, int32_t reset) {
    int64_t b = ctx.b + errval * (2 * near + 1);
    const int64_t a = ctx.a + (errval < 0 ? -errval : errval);
    ctx.a = a < kMaxA ? a : kMaxA;
    if (ctx.n == reset) {
        ctx.a >>= 1;
        b >>= 1;  // arithmetic: rounds toward minus infinity
        ctx.n >>= 1;
    }
    ++ctx.n;
    if (b <= -ctx.n) {
        b += ctx.n;
        if (ctx.c > -128) --ctx.c;
        if (b <= -ctx.n) b = -ctx.n + 1;
    } else if (b > 0) {
        b -= ctx.n;
        if (ctx.c < 127) ++ctx.c;
        if (b > 0) b = 0;
    }
    ctx.b = static_cast<int32_t>(b);
}

// The run interruption update of A.7.2.2.
inline void updateRun(RunContext& ctx, int64_t errval, int64_t emErrval, int32_t riType, int32_t reset) {
    if (errval < 0) ++ctx.nn;
    const int64_t a = ctx.a + ((emErrval + 1 - riType) >> 1);
    ctx.a = a < kMaxA ? a : kMaxA;
    if (ctx.n == reset) {
        ctx.a >>= 1;
        ctx.n >>= 1;
        ctx.nn >>= 1;
    }
    ++ctx.n;
}

}  // namespace velmora::jpegls
