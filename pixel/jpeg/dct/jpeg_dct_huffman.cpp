// Canonical Huffman codes of ISO/IEC 10918-1 Annex C, with the decoding arrays of F.2.2.3 and a
// look-up table for short codes.
#include "pixel/jpeg/dct/jpeg_dct_huffman.h"

namespace velmora::dct {

bool buildJpegHuffmanTable(const uint8_t counts[16], const uint8_t* symbols, JpegHuffmanTable& table) {
    table = JpegHuffmanTable{};
    int total = 0;
    for (int i = 0; i < 16; ++i) total += counts[i];
    if (total > 256) return false;
    for (int i = 0; i < total; ++i) table.symbols[static_cast<size_t>(i)] = symbols[i];

    // C.1 and C.2: codes of each length follow one another; each longer length doubles the code.
    int32_t code = 0;
    int index = 0;
    for (int length = 1; length <= 16; ++length) {
        const int n = counts[length - 1];
        if (n == 0) {
            table.maxCode[static_cast<size_t>(length)] = -1;
        } else {
            table.valueOffset[static_cast<size_t>(length)] = index - code;
            for (int k = 0; k < n; ++k) {
                // A code that does not fit its length would make the decoding ambiguous.
                if (code >= (int32_t{1} << length)) return false;
                if (length <= JpegHuffmanTable::kLookaheadBits) {
                    const int shift = JpegHuffmanTable::kLookaheadBits - length;
                    const uint32_t first = static_cast<uint32_t>(code) << shift;
                    const uint16_t entry = static_cast<uint16_t>(length << 8 | symbols[index]);
                    for (uint32_t fill = 0; fill < (1u << shift); ++fill) table.lookup[first + fill] = entry;
                }
                ++code;
                ++index;
            }
            table.maxCode[static_cast<size_t>(length)] = code - 1;
        }
        code <<= 1;
    }
    table.maxCode[17] = 0x7FFFFFFF;  // sentinel: ends the search after 16 bits

    // Run/size symbols whose size bits follow within the look-ahead window (F.2.2.2 with EXTEND).
    constexpr int window = JpegHuffmanTable::kLookaheadBits;
    for (uint32_t bits = 0; bits < (1u << window); ++bits) {
        const uint16_t entry = table.lookup[bits];
        const int length = entry >> 8;
        const int run = (entry >> 4) & 0x0F;
        const int size = entry & 0x0F;
        if (length == 0 || size == 0 || length + size > window) continue;
        const uint32_t magnitude = (bits >> (window - length - size)) & ((1u << size) - 1);
        const int32_t value = magnitude < (1u << (size - 1)) ? static_cast<int32_t>(magnitude) - (1 << size) + 1
                                                              : static_cast<int32_t>(magnitude);
        table.fastAc[bits] = static_cast<int32_t>(static_cast<uint32_t>(value) << 16 |
                                                  static_cast<uint32_t>(run) << 8 |
                                                  static_cast<uint32_t>(length + size));
    }
    table.defined = true;
    return true;
}

}  // namespace velmora::dct
