#pragma once
// The HT cleanup pass (ITU-T T.814 | ISO/IEC 15444-15, 7.3): quad significance from MEL and
// the context-adaptive VLC, unsigned residuals from the U-VLC, exponent prediction from the
// quad row above, then magnitudes and signs from MagSgn.
#include <cstdint>
#include <vector>

namespace velmora {

// One sample of an HT block as the passes leave it: magnitude (0: not significant) in the low
// 31 bits, counted in units of the pass's bit-plane, and the sign in bit 31.
inline constexpr uint32_t kHtSignBit = 0x80000000u;

struct HtCleanupScratch {
    std::vector<uint8_t> melVlc;        // the MEL/VLC part of the segment, its Scup bits masked
    std::vector<uint8_t> lineAbove;     // exponents of the quad row above (0: insignificant)
    std::vector<uint8_t> lineBelow;
};

// Decodes a cleanup segment of `length` bytes into samples (paddedWidth x paddedHeight, both
// rounded up to even, row by row). maxExponent bounds U_q: larger exponents are magnitudes no
// stream of this block can hold. False for a segment whose Scup lies outside 2..min(Lcup, 4079)
// or that asks for a larger exponent; samples are then unspecified.
[[nodiscard]] bool decodeHtCleanup(const uint8_t* segment, uint64_t length, int32_t width, int32_t height,
                                   int32_t maxExponent, HtCleanupScratch& scratch, std::vector<uint32_t>& samples);

}  // namespace velmora
