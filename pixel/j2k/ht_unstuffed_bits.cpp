// Removing the MagSgn stuffing bits ahead of decoding (ITU-T T.814 | ISO/IEC 15444-15, 7.3.4).
#include "pixel/j2k/ht_unstuffed_bits.h"

#include "pixel/j2k/ht_bit_streams.h"

namespace velmora {
namespace {

struct BitWriter {
    uint8_t* out;
    uint64_t pending = 0;
    int32_t pendingBits = 0;  // below 64
};

inline void storeU64(uint8_t* p, uint64_t value) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// n <= 64; value has no bits above n.
inline void put(BitWriter& w, uint64_t value, int32_t n) {
    w.pending |= value << w.pendingBits;
    if (w.pendingBits + n < 64) {
        w.pendingBits += n;
        return;
    }
    storeU64(w.out, w.pending);
    w.out += 8;
    w.pending = w.pendingBits == 0 ? 0 : value >> (64 - w.pendingBits);
    w.pendingBits = w.pendingBits + n - 64;
}

}  // namespace

void unstuffForward(HtUnstuffedBits& bits, const uint8_t* data, uint64_t size) {
    // Every byte gives at most 8 bits; four words of ones follow (three for the reads at the
    // end, one for the word being written).
    bits.bytes.resize(static_cast<size_t>(size) + 8 * 5);
    BitWriter w{bits.bytes.data()};
    uint64_t pos = 0;
    uint64_t end = 0;
    bool afterFF = false;
    while (pos < size) {
        // Eight bytes at once while none is FF, as HtForwardBits reads them.
        if (!afterFF && size - pos >= 8) {
            const uint64_t word = readU64(data + pos, false);
            if (noByteCovers(word, ~uint64_t{0})) {
                put(w, word, 64);
                pos += 8;
                end += 64;
                continue;
            }
        }
        const uint8_t byte = data[pos++];
        const int32_t n = afterFF ? 7 : 8;
        put(w, afterFF ? (byte & 0x7Fu) : byte, n);
        end += static_cast<uint64_t>(n);
        afterFF = byte == 0xFF;
    }
    bits.end = end;
    for (int i = 0; i < 4; ++i) put(w, ~uint64_t{0}, 64);
}

void unstuffBackward(HtUnstuffedBits& bits, const uint8_t* data, int64_t last, uint64_t first, int32_t count,
                     uint8_t previous) {
    const uint64_t size = last >= 0 ? static_cast<uint64_t>(last) + 1 : 0;
    bits.bytes.resize(static_cast<size_t>(size) + 8 * 6);
    BitWriter w{bits.bytes.data()};
    put(w, first, count);
    auto end = static_cast<uint64_t>(count);
    int64_t pos = last;
    while (pos >= 0) {
        // Eight bytes at once while none has its low 7 bits set (only those can be stuffed).
        if (pos >= 7) {
            const uint64_t word = readU64(data + pos - 7, true);  // data[pos] lowest
            if (noByteCovers(word, 0x7F7F7F7F7F7F7F7Fu)) {
                put(w, word, 64);
                pos -= 8;
                end += 64;
                previous = static_cast<uint8_t>(word >> 56);
                continue;
            }
        }
        const uint8_t byte = data[pos--];
        const bool stuffed = previous > 0x8F && (byte & 0x7F) == 0x7F;
        const int32_t n = stuffed ? 7 : 8;
        put(w, stuffed ? (byte & 0x7Fu) : byte, n);
        end += static_cast<uint64_t>(n);
        previous = byte;
    }
    bits.end = end;
    for (int i = 0; i < 4; ++i) put(w, 0, 64);
}

}  // namespace velmora
