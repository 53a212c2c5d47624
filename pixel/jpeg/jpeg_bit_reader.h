#pragma once
// Bit reader over JPEG entropy-coded data (ITU-T T.81, F.2.2.5), most significant bit first, for
// the JPEG decoders (JPEG-LS stuffs bits its own way and has its own reader).
//
// Byte rules: FF 00 yields FF (both bytes consumed); FF before any other byte (a marker), FF as
// the last byte, and the end of the data yield zero bits without consuming anything. The reader
// fetches up to 64 bits ahead; the zero bits it supplies are counted (padding) so that a decoder
// can tell when it used more bits than the data held, and a restart can find again the byte
// position a bit-at-a-time reader would have reached.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(_MSC_VER)
#include <stdlib.h>
#endif

namespace velmora {

struct JpegBitReader {
    const uint8_t* data = nullptr;
    uint64_t end = 0;          // size of data
    uint64_t position = 0;     // next byte to fetch
    uint64_t start = 0;        // where the current run of entropy-coded bytes began
    uint64_t buffer = 0;       // valid bits at the top, zeros below
    int32_t bitCount = 0;      // valid bits in buffer
    // Supplied zero bits, those consumed included: the last min(paddingBits, bitCount) valid bits
    // are supplied zeros.
    int64_t paddingBits = 0;
    bool stopped = false;      // a marker or the end was reached: only zeros follow
    // No RSTn lies at or after this position (a restart search found none), so that later
    // restarts do not search the rest of the data again.
    uint64_t noRestartFrom = UINT64_MAX;
};

[[nodiscard]] inline JpegBitReader makeJpegBitReader(const uint8_t* data, uint64_t size, uint64_t start) {
    JpegBitReader reader;
    reader.data = data;
    reader.end = size;
    reader.position = start;
    reader.start = start;
    return reader;
}

// Slow path of the refill: one byte at a time with the FF rules.
void refillJpegBitsSlowly(JpegBitReader& reader);

#if defined(_MSC_VER)
#define VELMORA_ALWAYS_INLINE __forceinline
#else
#define VELMORA_ALWAYS_INLINE inline __attribute__((always_inline))
#endif

// Eight bytes as a big-endian number, in one load where the compiler allows.
VELMORA_ALWAYS_INLINE uint64_t loadBigEndian64(const uint8_t* bytes) {
    uint64_t word = 0;
    std::memcpy(&word, bytes, 8);
    if constexpr (std::endian::native == std::endian::big) return word;
#if defined(_MSC_VER)
    return _byteswap_uint64(word);
#else
    return __builtin_bswap64(word);
#endif
}

// Afterwards at least 57 bits are valid.
VELMORA_ALWAYS_INLINE void refillJpegBits(JpegBitReader& reader) {
    if (reader.bitCount > 56) return;
    if (!reader.stopped && reader.end - reader.position >= 8) {
        const uint64_t word = loadBigEndian64(reader.data + reader.position);
        // No byte of the word is FF: take as many whole bytes as fit.
        const uint64_t inverted = ~word;
        if (((inverted - 0x0101010101010101ULL) & ~inverted & 0x8080808080808080ULL) == 0) {
            const int32_t bytes = (64 - reader.bitCount) >> 3;
            const uint64_t taken = bytes == 8 ? word : word & ~(~uint64_t{0} >> (8 * bytes));
            reader.buffer |= taken >> reader.bitCount;
            reader.position += static_cast<uint64_t>(bytes);
            reader.bitCount += 8 * bytes;
            return;
        }
    }
    refillJpegBitsSlowly(reader);
}

// The top count bits (1 to 32) without consuming them; needs bitCount >= count.
[[nodiscard]] inline uint32_t peekJpegBits(const JpegBitReader& reader, int32_t count) {
    return static_cast<uint32_t>(reader.buffer >> (64 - count));
}

inline void skipJpegBits(JpegBitReader& reader, int32_t count) {
    reader.buffer <<= count;
    reader.bitCount -= count;
}

// True once more bits were consumed than the data held.
[[nodiscard]] inline bool jpegBitsOverrun(const JpegBitReader& reader) {
    return reader.paddingBits > reader.bitCount;
}

// count (0 to 16) bits as an unsigned value, refilling first when fewer are valid.
[[nodiscard]] VELMORA_ALWAYS_INLINE uint32_t readJpegBits(JpegBitReader& reader, int32_t count) {
    if (count == 0) return 0;
    if (reader.bitCount < count) refillJpegBits(reader);
    const uint32_t value = peekJpegBits(reader, count);
    skipJpegBits(reader, count);
    return value;
}

// Restart (T.81 F.2.2.5, E.2.4): drops the buffered bits, moves back to the first byte of which a
// bit-at-a-time reader would have read nothing, then looks forward for the next RSTn and skips
// it. When none is found before the last byte the position stays.
void restartJpegBitReader(JpegBitReader& reader);

}  // namespace velmora
