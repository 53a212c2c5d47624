// JPEG Huffman tables: DHT parsing (ITU-T T.81, B.2.4.2), code assignment (Annex C) and the
// decoding arrays of F.2.2.3.
#include "pixel/jpeg/jpeg_huffman.h"

namespace velmora {
namespace {

// F.2.2.3 from length first on, for the code value formed by the top bits of the 16-bit window.
uint32_t decodeFrom(const JpegHuffmanTable& table, uint32_t bits, int32_t first, int32_t last) {
    for (int32_t length = first; length <= last; ++length) {
        const int32_t code = static_cast<int32_t>(bits >> (16 - length));
        const size_t k = static_cast<size_t>(length);
        if (table.maxCode[k] >= 0 && table.minCode[k] <= code && code <= table.maxCode[k]) {
            const int32_t index = table.valuePointer[k] + code - table.minCode[k];
            return static_cast<uint32_t>(length) << 8 | table.symbols[static_cast<size_t>(index)];
        }
    }
    return 0;
}

}  // namespace

void buildJpegHuffmanTable(const uint8_t* countsByLength, const uint8_t* symbols, JpegHuffmanTable& table) {
    table = JpegHuffmanTable{};
    table.defined = true;
    int32_t total = 0;
    for (size_t k = 1; k <= 16; ++k) {
        table.counts[k] = countsByLength[k - 1];
        total += table.counts[k];
    }
    for (int32_t i = 0; i < total && i < 256; ++i) table.symbols[static_cast<size_t>(i)] = symbols[i];
    // Annex C (C.2): codes of each length are consecutive, the next length starts at twice the
    // code after the last one. Over-full counts give codes no bit pattern of that length reaches.
    int32_t code = 0;
    int32_t index = 0;
    for (size_t k = 1; k <= 16; ++k) {
        table.valuePointer[k] = index;
        table.minCode[k] = code;
        code += table.counts[k];
        index += table.counts[k];
        table.maxCode[k] = table.counts[k] == 0 ? -1 : code - 1;
        code <<= 1;
    }
    for (uint32_t pattern = 0; pattern < table.lookup.size(); ++pattern) {
        table.lookup[pattern] = static_cast<uint16_t>(
            decodeFrom(table, pattern << (16 - kJpegHuffmanLookupBits), 1, kJpegHuffmanLookupBits));
    }
}

uint32_t decodeJpegHuffmanLong(const JpegHuffmanTable& table, uint32_t bits) {
    return decodeFrom(table, bits, kJpegHuffmanLookupBits + 1, 16);
}

bool parseJpegHuffmanSegment(const uint8_t* body, uint64_t size, JpegHuffmanTables& tables) {
    uint64_t at = 0;
    while (size - at >= 17) {
        const uint8_t classAndDestination = body[at];
        uint64_t total = 0;
        for (uint64_t k = 1; k <= 16; ++k) total += body[at + k];
        if (total > 256 || total > size - at - 17) return false;
        const uint8_t tableClass = classAndDestination >> 4;
        const uint8_t destination = classAndDestination & 0x0F;
        if (destination > 3) return false;
        if (tableClass == 0) buildJpegHuffmanTable(body + at + 1, body + at + 17, tables.dc[destination]);
        if (tableClass == 1) buildJpegHuffmanTable(body + at + 1, body + at + 17, tables.ac[destination]);
        at += 17 + total;
    }
    return true;
}

}  // namespace velmora
