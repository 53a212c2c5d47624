// DQT segments (ITU-T T.81, B.2.4.1).
#include "pixel/jpeg/jpeg_quantisation.h"

#include "base/byte_order.h"

namespace velmora {

const std::array<uint8_t, 80> kJpegNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

// Checks each table in full before storing it, so a failure keeps the tables read earlier in the
// segment. An empty body succeeds and changes nothing.
bool parseJpegQuantisationSegment(const uint8_t* body, uint64_t size, JpegQuantisationTables& tables) {
    uint64_t at = 0;
    while (at < size) {
        const int precision = body[at] >> 4;
        const int destination = body[at] & 0x0F;
        if (precision > 1 || destination > 3) return false;
        // One byte for precision and destination, then 64 entries: 65 bytes in all for 8-bit
        // entries, 129 for 16-bit ones.
        const uint64_t tableSize = 1 + 64 * static_cast<uint64_t>(precision + 1);
        if (tableSize > size - at) return false;
        std::array<uint16_t, 64>& table = tables.values[static_cast<size_t>(destination)];
        for (int k = 0; k < 64; ++k) {
            const uint8_t* value = body + at + 1 + k * (precision + 1);
            // The stream is in zig-zag order and the table in row-major order: the entry at k = 2
            // lands at index 8, the first column of the second row.
            table[kJpegNaturalOrder[static_cast<size_t>(k)]] =
                static_cast<uint16_t>(precision == 0 ? value[0] : readU16(value, true));
        }
        tables.defined[static_cast<size_t>(destination)] = true;
        at += tableSize;
    }
    return true;
}

}  // namespace velmora
