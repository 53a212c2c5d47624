#pragma once
// JPEG Huffman tables (ITU-T T.81, B.2.4.2 DHT, Annex C code assignment, F.2.2.3 decoding), for
// every JPEG decoder.
//
// Counts that overflow the code space (more codes of some length than that length has left,
// Annex C) are no Huffman code: such a table is refused, as libjpeg refuses it. A table that fills
// the code space exactly, all-ones codes included, is sound and decodes. Decoding then follows
// F.2.2.3: a lookup of the next kJpegHuffmanLookupBits bits answers the codes that short; longer
// ones are found by MAXCODE (with a prefix-free code a code value at or below MAXCODE[k] that was
// not found at a shorter length is at or above MINCODE[k]).
#include <array>
#include <cstddef>
#include <cstdint>

#include "pixel/jpeg/jpeg_bit_reader.h"

namespace velmora {

constexpr int32_t kJpegHuffmanLookupBits = 10;

struct JpegHuffmanTable {
    bool defined = false;
    std::array<uint8_t, 256> symbols{};  // in code order
    std::array<int32_t, 17> minCode{};
    std::array<int32_t, 17> maxCode{};   // -1 for a length without codes
    std::array<int32_t, 17> valuePointer{};
    // (length << 8) | symbol of the code found within the first lookup bits; 0 when none is.
    std::array<uint16_t, size_t{1} << kJpegHuffmanLookupBits> lookup{};
};

// Destinations 0 to 3 of each table class (Tc 0: DC and lossless, Tc 1: AC).
struct JpegHuffmanTables {
    std::array<JpegHuffmanTable, 4> dc{};
    std::array<JpegHuffmanTable, 4> ac{};
};

// Builds a defined table from counts for lengths 1 to 16 and their symbols. False (the table
// left undefined) when the counts add up to more than 256 or overflow the code space.
[[nodiscard]] bool buildJpegHuffmanTable(const uint8_t* countsByLength, const uint8_t* symbols,
                                         JpegHuffmanTable& table);

// What a DHT segment held besides its table definitions, for a decoder that refuses it.
struct JpegHuffmanSegmentRest {
    uint64_t bytesLeft = 0;    // after the last definition (fewer than 17)
    bool classAbove1 = false;  // a definition of a table class other than DC and AC
};

// Reads the table definitions of one DHT segment body (after its length field), while at least 17
// bytes remain; a later definition replaces an earlier one. Fails when a table has more than 256
// symbols, its symbols run past the body, its destination is above 3 or its counts overflow the
// code space. Table classes above 1 are read over and dropped.
[[nodiscard]] bool parseJpegHuffmanSegment(const uint8_t* body, uint64_t size, JpegHuffmanTables& tables,
                                           JpegHuffmanSegmentRest& rest);
[[nodiscard]] inline bool parseJpegHuffmanSegment(const uint8_t* body, uint64_t size, JpegHuffmanTables& tables) {
    JpegHuffmanSegmentRest rest;
    return parseJpegHuffmanSegment(body, size, tables, rest);
}

// F.2.2.3 for codes longer than the lookup: bits holds the next 16 bits of the stream, top first.
// Returns (length << 8) | symbol, or 0 when no code is found within 16 bits.
[[nodiscard]] uint32_t decodeJpegHuffmanLong(const JpegHuffmanTable& table, uint32_t bits);

// Decodes one symbol; needs at least 16 valid bits in the reader. False: no code within 16 bits.
[[nodiscard]] VELMORA_ALWAYS_INLINE bool decodeJpegHuffman(JpegBitReader& reader, const JpegHuffmanTable& table,
                                                           int32_t& symbol) {
    uint32_t entry = table.lookup[peekJpegBits(reader, kJpegHuffmanLookupBits)];
    if (entry == 0) {
        entry = decodeJpegHuffmanLong(table, peekJpegBits(reader, 16));
        if (entry == 0) return false;
    }
    skipJpegBits(reader, static_cast<int32_t>(entry >> 8));
    symbol = static_cast<int32_t>(entry & 0xFF);
    return true;
}

// EXTEND (F.2.2.1): the size-bit value (size 1 to 15) that follows a magnitude category as a
// signed difference or coefficient.
[[nodiscard]] constexpr int32_t jpegExtend(int32_t value, int32_t size) {
    return value >= (1 << (size - 1)) ? value : value - (1 << size) + 1;
}

}  // namespace velmora
