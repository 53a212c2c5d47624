#pragma once
// The bit-streams of an HT code-block (ITU-T T.814 | ISO/IEC 15444-15, 7.1 and 7.3): MagSgn
// and SigProp run forward, VLC and MagRef backward; each removes its own stuffing bits. Bits
// are delivered least significant first. Past its end a stream yields its fill byte, so a
// damaged block can never make a reader leave its bytes.
#include <cstdint>

#include "base/byte_order.h"

namespace velmora {

// True when no byte of word has every bit of mask's byte set.
inline bool noByteCovers(uint64_t word, uint64_t mask) {
    const uint64_t missing = ~word & mask;  // zero in a byte that has them all
    return ((missing - 0x0101010101010101u) & ~missing & 0x8080808080808080u) == 0;
}

// Forward stream: after an FF byte only the low 7 bits of the next byte count (7.3.4, 7.4).
struct HtForwardBits {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    uint64_t window = 0;
    int32_t bits = 0;
    bool afterFF = false;
    uint8_t fill = 0xFF;
};

inline void startForward(HtForwardBits& s, const uint8_t* data, uint64_t size, uint8_t fill) {
    s = HtForwardBits{data, size, 0, 0, 0, false, fill};
}

inline void refillForward(HtForwardBits& s) {
    // Whole bytes at once while no FF is near; the byte loop handles stuffing and the end.
    if (!s.afterFF && s.bits < 64 && s.size - s.pos >= 8) {
        const uint64_t word = readU64(s.data + s.pos, false);
        if (noByteCovers(word, ~uint64_t{0})) {
            const int32_t bytes = (63 - s.bits) >> 3;
            s.window |= (word & ((uint64_t{1} << (8 * bytes)) - 1)) << s.bits;
            s.bits += 8 * bytes;
            s.pos += static_cast<uint64_t>(bytes);
            return;
        }
    }
    while (s.bits <= 56) {
        const uint8_t byte = s.pos < s.size ? s.data[s.pos++] : s.fill;
        const uint64_t value = s.afterFF ? (byte & 0x7Fu) : byte;
        s.window |= value << s.bits;
        s.bits += s.afterFF ? 7 : 8;
        s.afterFF = byte == 0xFF;
    }
}

// n <= 32.
inline uint32_t readForward(HtForwardBits& s, int32_t n) {
    if (s.bits < n) refillForward(s);
    const uint32_t value = static_cast<uint32_t>(s.window & ((uint64_t{1} << n) - 1));
    s.window >>= n;
    s.bits -= n;
    return value;
}

// Backward stream: a byte whose low 7 bits are all set, after one above 8F, gives only those 7
// bits (7.3.3, 7.5). Bytes below `floor` read as 0.
struct HtBackwardBits {
    const uint8_t* data = nullptr;
    int64_t pos = 0;  // the next byte to read, counting down
    int64_t floor = 0;
    uint64_t window = 0;
    int32_t bits = 0;
    uint8_t last = 0xFF;
};

inline void refillBackward(HtBackwardBits& s) {
    // Whole bytes at once while none has its low 7 bits set (only those can be stuffed).
    if (s.bits < 56 && s.pos - 7 >= s.floor) {
        const uint64_t word = readU64(s.data + s.pos - 7, true);  // data[pos] lowest
        if (noByteCovers(word, 0x7F7F7F7F7F7F7F7Fu)) {
            const int32_t bytes = (63 - s.bits) >> 3;
            s.window |= (word & ((uint64_t{1} << (8 * bytes)) - 1)) << s.bits;
            s.bits += 8 * bytes;
            s.pos -= bytes;
            s.last = static_cast<uint8_t>(word >> (8 * (bytes - 1)));
            return;
        }
    }
    while (s.bits <= 56) {
        const uint8_t byte = s.pos >= s.floor ? s.data[s.pos] : 0;
        --s.pos;
        const bool stuffed = s.last > 0x8F && (byte & 0x7F) == 0x7F;
        s.window |= static_cast<uint64_t>(stuffed ? (byte & 0x7Fu) : byte) << s.bits;
        s.bits += stuffed ? 7 : 8;
        s.last = byte;
    }
}

// Reads from data[last] down to data[floor].
inline void startBackward(HtBackwardBits& s, const uint8_t* data, int64_t last, int64_t floor) {
    s = HtBackwardBits{data, last, floor, 0, 0, 0xFF};
}

inline uint32_t peekBackward(HtBackwardBits& s, int32_t n) {
    if (s.bits < n) refillBackward(s);
    return static_cast<uint32_t>(s.window & ((uint64_t{1} << n) - 1));
}

inline void skipBackward(HtBackwardBits& s, int32_t n) {
    s.window >>= n;
    s.bits -= n;
}

inline uint32_t readBackward(HtBackwardBits& s, int32_t n) {
    const uint32_t value = peekBackward(s, n);
    skipBackward(s, n);
    return value;
}

}  // namespace velmora
