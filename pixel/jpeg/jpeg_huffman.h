#pragma once
// JPEG Huffman tables (ITU-T T.81, B.2.4.2 DHT, Annex C code assignment, F.2.2.3 decoding).
//
// Decoding follows F.2.2.3 exactly: after k bits the code value c is accepted when
// MINCODE[k] <= c <= MAXCODE[k]. A lookup table gives the same answer for every code found within
// the first kJpegHuffmanLookupBits bits (it is built by running that rule on every bit pattern);
// longer codes continue bit by bit, so malformed tables decode and fail exactly as the rule does.
#include <array>
#include <cstddef>
#include <cstdint>

#include "pixel/jpeg/jpeg_bit_reader.h"

namespace velmora {

constexpr int32_t kJpegHuffmanLookupBits = 10;

struct JpegHuffmanTable {
    bool defined = false;
    std::array<uint8_t, 17> counts{};    // counts[k]: codes of length k (k = 1 to 16)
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

// Builds a defined table from counts for lengths 1 to 16 and their symbols (sum of counts <= 256).
void buildJpegHuffmanTable(const uint8_t* countsByLength, const uint8_t* symbols, JpegHuffmanTable& table);

// Reads the table definitions of one DHT segment body (after its length field), while at least 17
// bytes remain; a later definition replaces an earlier one. Fails when a table has more than 256
// symbols, its symbols run past the body, or its destination is above 3. Table classes above 1
// are read over and dropped.
[[nodiscard]] bool parseJpegHuffmanSegment(const uint8_t* body, uint64_t size, JpegHuffmanTables& tables);

// F.2.2.3 for codes longer than the lookup: bits holds the next 16 bits of the stream, top first.
// Returns (length << 8) | symbol, or 0 when no code is found within 16 bits.
[[nodiscard]] uint32_t decodeJpegHuffmanLong(const JpegHuffmanTable& table, uint32_t bits);

// Decodes one symbol; needs at least 16 valid bits in the reader. False: no code within 16 bits.
[[nodiscard]] inline bool decodeJpegHuffman(JpegBitReader& reader, const JpegHuffmanTable& table, int32_t& symbol) {
    uint32_t entry = table.lookup[peekJpegBits(reader, kJpegHuffmanLookupBits)];
    if (entry == 0) {
        entry = decodeJpegHuffmanLong(table, peekJpegBits(reader, 16));
        if (entry == 0) return false;
    }
    skipJpegBits(reader, static_cast<int32_t>(entry >> 8));
    symbol = static_cast<int32_t>(entry & 0xFF);
    return true;
}

}  // namespace velmora
