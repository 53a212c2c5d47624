#pragma once
// The MagSgn bit-stream of an HT code-block (ITU-T T.814 | ISO/IEC 15444-15, 7.3.4) with its
// stuffing removed up front, so that the bits at any position can be read at once: the reads
// of a quad then depend on the bit counts before it, not on a chain of refills.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/byte_order.h"

namespace velmora {

struct HtUnstuffedBits {
    std::vector<uint8_t> bytes;  // the bits least significant first, then at least 16 bytes of ones
    uint64_t end = 0;            // the number of bits the stream's bytes give
};

// The bits HtForwardBits with fill FF delivers from data: after an FF byte only the low 7 bits
// of the next count; past the end every bit is 1.
void unstuffForward(HtUnstuffedBits& bits, const uint8_t* data, uint64_t size);

// At least 57 valid bits from bit position at on, least significant first; past the end, ones.
inline uint64_t peekUnstuffed(const HtUnstuffedBits& bits, uint64_t at) {
    const uint64_t from = std::min(at, bits.end);
    return readU64(bits.bytes.data() + (from >> 3), false) >> (from & 7);
}

}  // namespace velmora
