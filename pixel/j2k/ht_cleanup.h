#pragma once
// The HT cleanup pass (ITU-T T.814 | ISO/IEC 15444-15, 7.3): quad significance from MEL and
// the context-adaptive VLC, unsigned residuals from the U-VLC, exponent prediction from the
// quad row above, then magnitudes and signs from MagSgn.
#include <cstdint>
#include <vector>

#include "pixel/j2k/ht_unstuffed_bits.h"

namespace velmora {

struct HtCleanupScratch {
    std::vector<uint8_t> lineAbove;  // exponents of the quad row above (0: insignificant)
    std::vector<uint8_t> lineBelow;
    std::vector<uint32_t> codes;  // rho, e_k, e_1 and u of every quad
    HtUnstuffedBits magSgn;       // the MagSgn part without its stuffing
    HtUnstuffedBits vlc;          // the VLC part, likewise, in reading order
    std::vector<uint32_t> plan;   // what the AVX2 second pass works out for a row ahead
};

// Which code decodes: the fastest the processor runs, or the portable one (for tests that hold
// the two to the same results).
enum class HtCleanupPath { fastest, portable };

// Decodes a cleanup segment of `length` bytes into samples (paddedWidth x paddedHeight, both
// rounded up to even, row by row), each in the half-units of decodeCodeBlock:
// +-(2 * magnitude + 1) << plane, 0 for an insignificant sample. plane (0..29) bounds U_q:
// larger exponents are magnitudes whose half-units do not fit 31 bits. False for a segment whose
// Scup lies outside 2..min(Lcup, 4079) or that asks for a larger exponent; samples are then
// unspecified.
[[nodiscard]] bool decodeHtCleanup(const uint8_t* segment, uint64_t length, int32_t width, int32_t height,
                                   int32_t plane, HtCleanupScratch& scratch, std::vector<int32_t>& samples);
[[nodiscard]] bool decodeHtCleanupWith(HtCleanupPath path, const uint8_t* segment, uint64_t length, int32_t width,
                                       int32_t height, int32_t plane, HtCleanupScratch& scratch,
                                       std::vector<int32_t>& samples);

}  // namespace velmora
