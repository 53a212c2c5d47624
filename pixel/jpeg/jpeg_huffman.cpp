// JPEG Huffman tables: DHT parsing (ITU-T T.81, B.2.4.2), code assignment (Annex C) and the
// decoding arrays of F.2.2.3.
#include "pixel/jpeg/jpeg_huffman.h"

namespace velmora {

// Hands out codes in one pass over the lengths and fills both decoding routes from them: minCode,
// maxCode and valuePointer for each length, and the direct lookup for codes of at most
// kJpegHuffmanLookupBits bits. The table is reset first and marked defined last, so refused counts
// never leave an earlier definition in force. symbols must hold as many bytes as the counts add up
// to.
bool buildJpegHuffmanTable(const uint8_t* countsByLength, const uint8_t* symbols, JpegHuffmanTable& table) {
    table = JpegHuffmanTable{};
    int32_t total = 0;
    for (size_t k = 0; k < 16; ++k) total += countsByLength[k];
    if (total > 256) return false;
    for (int32_t i = 0; i < total; ++i) table.symbols[static_cast<size_t>(i)] = symbols[i];
    // C.2: codes of each length are consecutive, the next length starts at twice the code after
    // the last one.
    int32_t code = 0;
    int32_t index = 0;
    for (int32_t length = 1; length <= 16; ++length) {
        const size_t k = static_cast<size_t>(length);
        const int32_t count = countsByLength[k - 1];
        table.valuePointer[k] = index;
        table.minCode[k] = code;
        table.maxCode[k] = -1;
        if (count > 0) {
            // Exactly full passes: after one code of length 1, code is 2 at length 2, so two more
            // codes reach the limit of 4 and a third is refused.
            if (code + count > (int32_t{1} << length)) return false;  // over-full
            table.maxCode[k] = code + count - 1;
            if (length <= kJpegHuffmanLookupBits) {
                const int32_t shift = kJpegHuffmanLookupBits - length;
                for (int32_t i = 0; i < count; ++i) {
                    const uint16_t entry = static_cast<uint16_t>(length << 8 | symbols[index + i]);
                    // A short code owns every index that begins with its bits. Code 2 of length 3
                    // has shift 7 and fills entries 256 to 383, so the bits after it do not
                    // matter.
                    const uint32_t first = static_cast<uint32_t>(code + i) << shift;
                    for (uint32_t fill = 0; fill < (1u << shift); ++fill) table.lookup[first + fill] = entry;
                }
            }
        }
        code += count;
        index += count;
        code <<= 1;
    }
    table.defined = true;
    return true;
}

uint32_t decodeJpegHuffmanLong(const JpegHuffmanTable& table, uint32_t bits) {
    for (int32_t length = kJpegHuffmanLookupBits + 1; length <= 16; ++length) {
        const int32_t code = static_cast<int32_t>(bits >> (16 - length));
        const size_t k = static_cast<size_t>(length);
        // An empty length has maxCode -1, which no 16-bit window can match.
        if (code <= table.maxCode[k]) {
            const int32_t index = table.valuePointer[k] + code - table.minCode[k];
            return static_cast<uint32_t>(length) << 8 | table.symbols[static_cast<size_t>(index)];
        }
    }
    return 0;
}

bool parseJpegHuffmanSegment(const uint8_t* body, uint64_t size, JpegHuffmanTables& tables,
                             JpegHuffmanSegmentRest& rest) {
    rest = JpegHuffmanSegmentRest{};
    uint64_t at = 0;
    while (size - at >= 17) {
        const uint8_t classAndDestination = body[at];
        uint64_t total = 0;
        for (uint64_t k = 1; k <= 16; ++k) total += body[at + k];
        // Comparing with the bytes that remain avoids wraparound and keeps at within size, which
        // the unsigned subtraction in the loop condition relies on.
        if (total > 256 || total > size - at - 17) return false;
        const uint8_t tableClass = classAndDestination >> 4;
        const uint8_t destination = classAndDestination & 0x0F;
        if (destination > 3) return false;
        // When a definition fails, those before it in the segment have already replaced their
        // tables.
        if (tableClass == 0 && !buildJpegHuffmanTable(body + at + 1, body + at + 17, tables.dc[destination])) {
            return false;
        }
        if (tableClass == 1 && !buildJpegHuffmanTable(body + at + 1, body + at + 17, tables.ac[destination])) {
            return false;
        }
        if (tableClass > 1) rest.classAbove1 = true;
        at += 17 + total;
    }
    rest.bytesLeft = size - at;
    return true;
}

}  // namespace velmora
