// Integer inverse DCT, 8 x 8 (ISO/IEC 10918-1 A.3.3), in the usual two passes: columns into a
// workspace with `kPassBits` extra bits of precision, then rows, descaled to samples. Products
// are formed in 64 bits so that no coefficient a stream can hold overflows, and the workspace
// keeps 32 bits, as in the common reference implementations.
#include "pixel/jpeg/dct/jpeg_idct.h"

namespace velmora::dct {
namespace {

constexpr int kConstBits = 13;
// cos-derived constants scaled by 2^13 and rounded.
constexpr int64_t k0_298631336 = 2446;
constexpr int64_t k0_390180644 = 3196;
constexpr int64_t k0_541196100 = 4433;
constexpr int64_t k0_765366865 = 6270;
constexpr int64_t k0_899976223 = 7373;
constexpr int64_t k1_175875602 = 9633;
constexpr int64_t k1_501321110 = 12299;
constexpr int64_t k1_847759065 = 15137;
constexpr int64_t k1_961570560 = 16069;
constexpr int64_t k2_053119869 = 16819;
constexpr int64_t k2_562915447 = 20995;
constexpr int64_t k3_072711026 = 25172;

constexpr int64_t descale(int64_t x, int n) { return (x + (int64_t{1} << (n - 1))) >> n; }

// The 1-D transform of one line of eight values; results scaled by 2^13.
inline void transformLine(int64_t x0, int64_t x1, int64_t x2, int64_t x3, int64_t x4, int64_t x5, int64_t x6,
                          int64_t x7, int64_t out[8]) {
    // Even part: the 4-point transform of x0, x2, x4, x6.
    int64_t z2 = x2;
    int64_t z3 = x6;
    int64_t z1 = (z2 + z3) * k0_541196100;
    const int64_t t2 = z1 - z3 * k1_847759065;
    const int64_t t3 = z1 + z2 * k0_765366865;
    z2 = x0;
    z3 = x4;
    const int64_t t0 = (z2 + z3) * (int64_t{1} << kConstBits);
    const int64_t t1 = (z2 - z3) * (int64_t{1} << kConstBits);
    const int64_t e10 = t0 + t3;
    const int64_t e13 = t0 - t3;
    const int64_t e11 = t1 + t2;
    const int64_t e12 = t1 - t2;

    // Odd part: x7, x5, x3, x1 through the rotations of the factorisation.
    int64_t o0 = x7;
    int64_t o1 = x5;
    int64_t o2 = x3;
    int64_t o3 = x1;
    z1 = o0 + o3;
    z2 = o1 + o2;
    z3 = o0 + o2;
    int64_t z4 = o1 + o3;
    const int64_t z5 = (z3 + z4) * k1_175875602;
    o0 *= k0_298631336;
    o1 *= k2_053119869;
    o2 *= k3_072711026;
    o3 *= k1_501321110;
    z1 *= -k0_899976223;
    z2 *= -k2_562915447;
    z3 = z3 * -k1_961570560 + z5;
    z4 = z4 * -k0_390180644 + z5;
    o0 += z1 + z3;
    o1 += z2 + z4;
    o2 += z2 + z3;
    o3 += z1 + z4;

    out[0] = e10 + o3;
    out[7] = e10 - o3;
    out[1] = e11 + o2;
    out[6] = e11 - o2;
    out[2] = e12 + o1;
    out[5] = e12 - o1;
    out[3] = e13 + o0;
    out[4] = e13 - o0;
}

template <int Precision>
struct Shape {
    static constexpr int kPassBits = Precision == 8 ? 2 : 1;
    static constexpr int64_t kLevels = int64_t{1} << Precision;  // MAX + 1
    static constexpr int64_t kCentre = kLevels / 2;
};

// Level shift and clamp. Values are first wrapped into [-2 * levels, 2 * levels), as a masked
// table look-up does in the reference implementations, so that even absurd coefficients give
// the same samples.
template <int Precision>
inline uint16_t toSample(int64_t value) {
    constexpr int64_t levels = Shape<Precision>::kLevels;
    int64_t v = ((value + 2 * levels) & (4 * levels - 1)) - 2 * levels;
    v += Shape<Precision>::kCentre;
    v = v < 0 ? 0 : v;
    v = v > levels - 1 ? levels - 1 : v;
    return static_cast<uint16_t>(v);
}

template <int Precision>
void inverseDct(const int32_t* in, uint16_t* output, ptrdiff_t stride) {
    constexpr int passBits = Shape<Precision>::kPassBits;
    int32_t workspace[64];
    int64_t line[8];

    // Pass 1: columns. A column with no AC terms gives its scaled DC term throughout.
    for (int c = 0; c < 8; ++c) {
        const int32_t* col = in + c;
        if ((col[8] | col[16] | col[24] | col[32] | col[40] | col[48] | col[56]) == 0) {
            const int32_t dc = static_cast<int32_t>(static_cast<int64_t>(col[0]) * (int64_t{1} << passBits));
            for (int r = 0; r < 8; ++r) workspace[r * 8 + c] = dc;
            continue;
        }
        transformLine(col[0], col[8], col[16], col[24], col[32], col[40], col[48], col[56], line);
        for (int r = 0; r < 8; ++r) {
            workspace[r * 8 + c] = static_cast<int32_t>(descale(line[r], kConstBits - passBits));
        }
    }

    // Pass 2: rows, descaled by the pass bits and the 8 of the two 1-D transforms.
    for (int r = 0; r < 8; ++r) {
        const int32_t* row = workspace + r * 8;
        uint16_t* out = output + r * stride;
        if ((row[1] | row[2] | row[3] | row[4] | row[5] | row[6] | row[7]) == 0) {
            const uint16_t sample = toSample<Precision>(descale(row[0], passBits + 3));
            for (int c = 0; c < 8; ++c) out[c] = sample;
            continue;
        }
        transformLine(row[0], row[1], row[2], row[3], row[4], row[5], row[6], row[7], line);
        for (int c = 0; c < 8; ++c) out[c] = toSample<Precision>(descale(line[c], kConstBits + passBits + 3));
    }
}

}  // namespace

void jpegInverseDct(const int32_t coefficients[64], uint16_t* output, ptrdiff_t stride, int precision) {
    if (precision == 8) {
        inverseDct<8>(coefficients, output, stride);
    } else {
        inverseDct<12>(coefficients, output, stride);
    }
}

uint16_t jpegInverseDctFlat(int32_t dc, int precision) {
    if (precision == 8) return toSample<8>(descale(int64_t{dc} * 4, 5));
    return toSample<12>(descale(int64_t{dc} * 2, 4));
}

}  // namespace velmora::dct
