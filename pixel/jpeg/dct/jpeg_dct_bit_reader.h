#pragma once
// Reader of an entropy-coded segment of ISO/IEC 10918-1 (F.2.2.5): bits most significant first,
// a stuffed FF 00 read as FF. At a marker or at the end of the data it supplies zero bits and
// counts them, so the caller can tell when a unit needed more bits than the segment held.
#include <cstdint>

#include "pixel/jpeg/dct/jpeg_dct_huffman.h"

namespace velmora::dct {

struct JpegBitReader {
    const uint8_t* data = nullptr;
    uint64_t count = 0;
    uint64_t position = 0;   // next byte not yet in the buffer
    uint64_t buffer = 0;     // bits left-aligned: the next bit is bit 63
    int bitCount = 0;        // valid bits in buffer (real and supplied zeros)
    int64_t paddingBits = 0; // supplied zero bits at the low end of the buffer or already consumed
};

inline void jpegBitReaderStart(JpegBitReader& reader, const uint8_t* data, uint64_t count, uint64_t position) {
    reader = JpegBitReader{};
    reader.data = data;
    reader.count = count;
    reader.position = position;
}

// Tops the buffer up to at least 57 bits.
inline void jpegFill(JpegBitReader& reader) {
    while (reader.bitCount <= 56) {
        uint64_t byte = 0;
        if (reader.position < reader.count) {
            byte = reader.data[reader.position];
            if (byte == 0xFF) {
                if (reader.position + 1 < reader.count && reader.data[reader.position + 1] == 0x00) {
                    reader.position += 2;
                } else {
                    byte = 0;  // a marker (or a lone FF at the end): stay before it
                    reader.paddingBits += 8;
                }
            } else {
                ++reader.position;
            }
        } else {
            reader.paddingBits += 8;
        }
        reader.buffer |= byte << (56 - reader.bitCount);
        reader.bitCount += 8;
    }
}

// True once more bits were consumed than the segment held.
[[nodiscard]] inline bool jpegOverrun(const JpegBitReader& reader) {
    return reader.paddingBits > reader.bitCount;
}

// n (0 .. 16) bits as an unsigned value.
inline uint32_t jpegGetBits(JpegBitReader& reader, int n) {
    if (n == 0) return 0;
    if (reader.bitCount < n) jpegFill(reader);
    const uint32_t value = static_cast<uint32_t>(reader.buffer >> (64 - n));
    reader.buffer <<= n;
    reader.bitCount -= n;
    return value;
}

// T.81 F.2.2.1 EXTEND: an n-bit magnitude category value as a signed difference.
inline int32_t jpegExtend(uint32_t value, int n) {
    return value < (1u << (n - 1)) ? static_cast<int32_t>(value) - (int32_t{1} << n) + 1 : static_cast<int32_t>(value);
}

// One Huffman symbol (F.2.2.3), or -1 when no code of up to 16 bits matches.
inline int jpegDecodeSymbol(JpegBitReader& reader, const JpegHuffmanTable& table) {
    if (reader.bitCount < 16) jpegFill(reader);
    const uint16_t entry = table.lookup[static_cast<size_t>(reader.buffer >> (64 - JpegHuffmanTable::kLookaheadBits))];
    if (entry != 0) {
        const int length = entry >> 8;
        reader.buffer <<= length;
        reader.bitCount -= length;
        return entry & 0xFF;
    }
    for (int length = JpegHuffmanTable::kLookaheadBits + 1; length <= 16; ++length) {
        const int32_t code = static_cast<int32_t>(reader.buffer >> (64 - length));
        if (code <= table.maxCode[static_cast<size_t>(length)]) {
            reader.buffer <<= length;
            reader.bitCount -= length;
            return table.symbols[static_cast<size_t>(code + table.valueOffset[static_cast<size_t>(length)]) & 0xFF];
        }
    }
    return -1;
}

// Forgets the buffered bits and continues at byte position (after a restart marker).
inline void jpegBitReaderRestart(JpegBitReader& reader, uint64_t position) {
    jpegBitReaderStart(reader, reader.data, reader.count, position);
}

}  // namespace velmora::dct
