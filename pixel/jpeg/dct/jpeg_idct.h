#pragma once
// Accurate integer inverse DCT of ISO/IEC 10918-1 (A.3.3) for 8- and 12-bit samples: the
// separable Loeffler-Ligtenberg-Moschytz factorisation in 13-bit fixed point, columns first,
// with the level shift and the clamp to the sample range folded into the last step.
#include <cstddef>
#include <cstdint>

namespace velmora::dct {

// coefficients: 64 dequantised values in natural (row-major) order. Writes 8 x 8 samples, rows
// `stride` samples apart. precision is 8 or 12.
void jpegInverseDct(const int32_t coefficients[64], uint16_t* output, ptrdiff_t stride, int precision);

// The block whose only non-zero coefficient is the DC term: every sample has the same value.
[[nodiscard]] uint16_t jpegInverseDctFlat(int32_t dc, int precision);

}  // namespace velmora::dct
