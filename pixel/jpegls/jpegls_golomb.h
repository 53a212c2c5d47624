#pragma once
// Golomb code reading and sample reconstruction shared by the regular and the run mode of
// JPEG-LS (ISO/IEC 14495-1, A.5.3 and A.4.4).
#include <cstdint>

#include "pixel/jpegls/jpegls_bit_reader.h"
#include "pixel/jpegls/jpegls_parameters.h"

namespace velmora::jpegls {

// A Golomb code with parameter k and length limit `limit` (A.5.3). A code whose prefix runs to
// more than 80 zero bits is damage and reads as 0.
[[nodiscard]] inline int64_t readGolomb(BitReader& reader, int32_t k, int32_t limit, int32_t qbpp) {
    const int32_t zeros = readZeroRun(reader);
    if (zeros < 0) return 0;
    if (zeros >= limit - qbpp - 1) return static_cast<int64_t>(readBits(reader, qbpp)) + 1;
    return (static_cast<int64_t>(zeros) << k) + static_cast<int64_t>(readBits(reader, k));
}

// Rx from the prediction and the signed, still quantised error (A.4.4 and A.6.2 in reverse):
// the modulo correction by RANGE, then the limit to 0 ... MAXVAL.
template <bool Lossless>
[[nodiscard]] inline int32_t reconstruct(const CodingParameters& p, int64_t predicted, int64_t signedError) {
    const int64_t near = Lossless ? 0 : p.near;
    const int64_t step = 2 * near + 1;
    int64_t value = predicted + signedError * step;
    if (value < -near) {
        value += step * p.range;
    } else if (value > p.maxVal + near) {
        value -= step * p.range;
    }
    if (value < 0) return 0;
    if (value > p.maxVal) return p.maxVal;
    return static_cast<int32_t>(value);
}

}  // namespace velmora::jpegls
