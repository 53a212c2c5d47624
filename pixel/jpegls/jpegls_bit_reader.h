#pragma once
// Bit reader for JPEG-LS entropy-coded data (ISO/IEC 14495-1, A.1 and 9.1): bits are taken most
// significant first; after a byte FF the next byte holds seven data bits (its top bit is the
// stuffed 0), unless that byte has its top bit set: then the two bytes are a marker and the
// data ends before the FF. Past the end of the data (or of the buffer) the reader supplies 0
// bits.
//
// The bits wait in a 64-bit cache, top-aligned, refilled a byte at a time, so a read of up to
// 56 bits needs at most one refill; the bits read are those a one-bit-at-a-time reader yields.
#include <bit>
#include <cstdint>

namespace velmora::jpegls {

struct BitReader {
    const uint8_t* data = nullptr;
    uint64_t end = 0;       // one past the last byte of the buffer
    uint64_t position = 0;  // next byte to load into the cache
    uint64_t cache = 0;     // unread bits at the top, 0 bits below them
    int32_t cached = 0;     // number of unread bits in the cache
    bool afterFF = false;   // the last byte loaded was FF: the next one is stuffed
    bool ended = false;     // the data has ended: every further bit is 0
};

[[nodiscard]] inline BitReader makeBitReader(const uint8_t* data, uint64_t end, uint64_t position) {
    BitReader reader;
    reader.data = data;
    reader.end = end;
    reader.position = position;
    return reader;
}

// Loads bytes until more than 56 bits wait; once the data has ended, the cache counts as full
// because the 0 bits shifted in below the unread ones are exactly what follows.
inline void refill(BitReader& reader) {
    while (reader.cached <= 56) {
        if (reader.ended) {
            reader.cached = 64;
            return;
        }
        if (reader.position >= reader.end) {
            reader.ended = true;
            continue;
        }
        const uint8_t byte = reader.data[reader.position];
        if (reader.afterFF) {  // the byte after FF: its top bit is the stuffed 0
            reader.cache |= static_cast<uint64_t>(byte & 0x7F) << (64 - 7 - reader.cached);
            reader.cached += 7;
            reader.afterFF = false;
        } else if (byte == 0xFF) {
            if (reader.position + 1 < reader.end && (reader.data[reader.position + 1] & 0x80) != 0) {
                reader.ended = true;  // FF starts a marker: the data ends before it
                continue;
            }
            reader.cache |= uint64_t{0xFF} << (64 - 8 - reader.cached);
            reader.cached += 8;
            reader.afterFF = true;
        } else {
            reader.cache |= static_cast<uint64_t>(byte) << (64 - 8 - reader.cached);
            reader.cached += 8;
        }
        ++reader.position;
    }
}

inline void skipBits(BitReader& reader, int32_t count) {
    // count <= cached, and count < 64 or the cache is emptied entirely.
    reader.cache = count >= 64 ? 0 : reader.cache << count;
    reader.cached -= count;
}

[[nodiscard]] inline uint32_t readBit(BitReader& reader) {
    if (reader.cached < 1) refill(reader);
    const uint32_t bit = static_cast<uint32_t>(reader.cache >> 63);
    reader.cache <<= 1;
    --reader.cached;
    return bit;
}

// The next count bits (0 <= count <= 56) as an unsigned number.
[[nodiscard]] inline uint64_t readBits(BitReader& reader, int32_t count) {
    if (count == 0) return 0;
    if (reader.cached < count) refill(reader);
    const uint64_t value = reader.cache >> (64 - count);
    reader.cache <<= count;
    reader.cached -= count;
    return value;
}

// Longest run of 0 bits a Golomb code may start with before it counts as damage.
inline constexpr int32_t kMaxZeroRun = 80;

// Counts 0 bits up to and including the first 1 bit. Returns the count of 0 bits, or -1 when
// more than kMaxZeroRun 0 bits come first (then kMaxZeroRun + 1 bits are consumed).
[[nodiscard]] inline int32_t readZeroRun(BitReader& reader) {
    int32_t zeros = 0;
    for (;;) {
        if (reader.cached < 1) refill(reader);
        const int32_t leading = reader.cache == 0 ? 64 : std::countl_zero(reader.cache);
        if (leading < reader.cached) {
            if (zeros + leading > kMaxZeroRun) {
                skipBits(reader, kMaxZeroRun + 1 - zeros);
                return -1;
            }
            skipBits(reader, leading + 1);
            return zeros + leading;
        }
        // Every cached bit is 0.
        if (zeros + reader.cached > kMaxZeroRun) {
            skipBits(reader, kMaxZeroRun + 1 - zeros);
            return -1;
        }
        zeros += reader.cached;
        skipBits(reader, reader.cached);
        refill(reader);
    }
}

}  // namespace velmora::jpegls
