#pragma once
// The MagSgn and VLC bit-streams of an HT code-block (ITU-T T.814 | ISO/IEC 15444-15, 7.3.3,
// 7.3.4) with their stuffing removed up front, so that the bits at any position can be read at
// once: a read then depends on the bit counts before it, not on a chain of refills.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/byte_order.h"

namespace velmora {

struct HtUnstuffedBits {
    std::vector<uint8_t> bytes;  // the bits least significant first, then at least 24 bytes of fill
    uint64_t end = 0;            // the number of bits the stream's bytes give
};

// The bits HtForwardBits with fill FF delivers from data: after an FF byte only the low 7 bits
// of the next count; past the end every bit is 1.
void unstuffForward(HtUnstuffedBits& bits, const uint8_t* data, uint64_t size);

// The bits HtBackwardBits delivers from data[last] down to data[0] after the `count` bits of
// first, previous being the byte those came from: a byte with its low 7 bits set after one above
// 8F gives only those 7 bits; past the end every bit is 0.
void unstuffBackward(HtUnstuffedBits& bits, const uint8_t* data, int64_t last, uint64_t first, int32_t count,
                     uint8_t previous);

// At least 57 valid bits from bit position at on, least significant first; past the end, the fill.
inline uint64_t peekUnstuffed(const HtUnstuffedBits& bits, uint64_t at) {
    const uint64_t from = std::min(at, bits.end);
    return readU64(bits.bytes.data() + (from >> 3), false) >> (from & 7);
}

// A reader of unstuffed bits, for the reads that come one after another.
struct HtBitCursor {
    const HtUnstuffedBits* bits = nullptr;
    uint64_t at = 0;
};

// n <= 32.
inline uint32_t peekCursor(const HtBitCursor& c, int32_t n) {
    return static_cast<uint32_t>(peekUnstuffed(*c.bits, c.at) & ((uint64_t{1} << n) - 1));
}
inline void skipCursor(HtBitCursor& c, int32_t n) { c.at += static_cast<uint64_t>(n); }
inline uint32_t readCursor(HtBitCursor& c, int32_t n) {
    const uint32_t value = peekCursor(c, n);
    skipCursor(c, n);
    return value;
}

// 128 bits of unstuffed bits loaded ahead, from which the 64 at any later position up to 64 bits
// on are one funnel shift away: the load is made before the position is known.
struct HtBitsAhead {
    uint64_t low = 0;
    uint64_t high = 0;
    uint64_t base = 0;  // the bit position of low's first bit, a multiple of 8
};

inline HtBitsAhead loadAhead(const HtUnstuffedBits& bits, uint64_t at) {
    const uint64_t from = std::min(at, bits.end) >> 3;
    const uint8_t* p = bits.bytes.data() + from;
    return HtBitsAhead{readU64(p, false), readU64(p + 8, false), from << 3};
}

// The 64 bits from at on, at >= ahead.base; past the end, the fill (0 for a stream that fills
// with zeros, the only kind read this way).
inline uint64_t bitsAt(const HtBitsAhead& ahead, uint64_t at) {
    const uint64_t shift = at - ahead.base;
    if (shift >= 64) return 0;  // only past the end: the load was clamped there
    return (ahead.low >> shift) | ((ahead.high << 1) << (63 - shift));
}

}  // namespace velmora
