// The combined code-and-extra-bits lookup of the lossless differences.
#include "pixel/jpeg/lossless/jpeg_lossless_difference.h"

namespace velmora {

// Precomputes, for every 12-bit pattern, the difference and total bits that a Huffman code and its
// extra bits yield, and decodes bit by bit whatever does not fit. An entry of 0 sends the reader
// to the slow path, which reaches the code table through the stored pointer, so that table must
// outlive this one.
void buildJpegDifferenceTable(const JpegHuffmanTable& huffman, JpegDifferenceTable& table) {
    table.huffman = &huffman;
    constexpr int32_t kBits = kJpegDifferenceLookupBits;
    for (uint32_t pattern = 0; pattern < table.entries.size(); ++pattern) {
        table.entries[pattern] = 0;
        // The code as F.2.2.3 finds it in these bits followed by anything.
        const uint32_t window = pattern << (16 - kBits);
        uint32_t code = huffman.lookup[window >> (16 - kJpegHuffmanLookupBits)];
        if (code == 0) code = decodeJpegHuffmanLong(huffman, window);
        const int32_t length = static_cast<int32_t>(code >> 8);
        const int32_t category = static_cast<int32_t>(code & 0xFF);
        if (code == 0 || category > 16) continue;
        const int32_t extra = category == 16 ? 0 : category;
        // Also drops codes longer than the pattern, which matched only because the window's low
        // bits are zero.
        if (length + extra > kBits) continue;
        int32_t difference = 0;
        if (category == 16) {
            difference = 32768;
        } else if (category > 0) {
            // With a 3-bit code and 4 extra bits, the shift is 12 - 3 - 4 = 5 and the mask 15.
            const int32_t value = static_cast<int32_t>((pattern >> (kBits - length - extra)) & ((1u << extra) - 1));
            difference = jpegExtend(value, category);
        }
        // Never 0, as length is at least 1. Difference -3 in 5 bits gives -763, and -763 >> 8 is
        // -3 again.
        table.entries[pattern] = difference * 256 + length + extra;
    }
}

bool decodeJpegDifferenceSlowly(JpegBitReader& reader, const JpegDifferenceTable& table, int32_t& difference) {
    int32_t category = 0;
    if (!decodeJpegHuffman(reader, *table.huffman, category)) return false;
    if (category == 0) {
        difference = 0;
    } else if (category < 16) {
        difference = jpegExtend(static_cast<int32_t>(peekJpegBits(reader, category)), category);
        skipJpegBits(reader, category);
    } else if (category == 16) {
        difference = 32768;
    } else {
        return false;
    }
    return true;
}

}  // namespace velmora
