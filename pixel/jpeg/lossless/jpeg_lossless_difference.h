#pragma once
// Differences of the lossless process (ITU-T T.81 H.1.2.2): a Huffman-coded category SSSS, then
// SSSS extra bits read with EXTEND (F.2.2.1); category 16 is 32768 without extra bits, categories
// above 16 do not exist and fail.
//
// A lookup of the next kJpegDifferenceLookupBits bits gives code and extra bits together when both
// fit; everything else goes through decodeJpegHuffman and the same arithmetic, so both paths give
// the same values, bit counts and failures.
#include <array>
#include <cstddef>
#include <cstdint>

#include "pixel/jpeg/jpeg_bit_reader.h"
#include "pixel/jpeg/jpeg_huffman.h"

namespace velmora {

constexpr int32_t kJpegDifferenceLookupBits = 12;

struct JpegDifferenceTable {
    const JpegHuffmanTable* huffman = nullptr;
    // (difference << 8) | bits used, for code and extra bits within the lookup bits; 0 otherwise.
    std::array<int32_t, size_t{1} << kJpegDifferenceLookupBits> entries{};
};

void buildJpegDifferenceTable(const JpegHuffmanTable& huffman, JpegDifferenceTable& table);

// The path for codes and extra bits beyond the lookup.
[[nodiscard]] bool decodeJpegDifferenceSlowly(JpegBitReader& reader, const JpegDifferenceTable& table,
                                              int32_t& difference);

// Needs at least 32 valid bits in the reader. False: no code within 16 bits, or category above 16.
[[nodiscard]] VELMORA_ALWAYS_INLINE bool decodeJpegDifference(JpegBitReader& reader, const JpegDifferenceTable& table,
                                                              int32_t& difference) {
    const int32_t entry = table.entries[peekJpegBits(reader, kJpegDifferenceLookupBits)];
    if (entry != 0) {
        skipJpegBits(reader, entry & 0xFF);
        difference = entry >> 8;
        return true;
    }
    return decodeJpegDifferenceSlowly(reader, table, difference);
}

}  // namespace velmora
