// The rare paths of the JPEG bit reader: byte-wise refill and restart.
#include "pixel/jpeg/jpeg_bit_reader.h"

namespace velmora {

void refillJpegBitsSlowly(JpegBitReader& reader) {
    while (reader.bitCount <= 56) {
        if (!reader.stopped) {
            const uint64_t at = reader.position;
            if (at < reader.end && reader.data[at] != 0xFF) {
                reader.buffer |= uint64_t{reader.data[at]} << (56 - reader.bitCount);
                reader.position = at + 1;
                reader.bitCount += 8;
                continue;
            }
            if (at + 1 < reader.end && reader.data[at] == 0xFF && reader.data[at + 1] == 0x00) {
                reader.buffer |= uint64_t{0xFF} << (56 - reader.bitCount);
                reader.position = at + 2;
                reader.bitCount += 8;
                continue;
            }
            reader.stopped = true;
        }
        // Zeros from here on; they are counted so that they can be told from data.
        reader.paddingBits += 64 - reader.bitCount;
        reader.bitCount = 64;
    }
}

void restartJpegBitReader(JpegBitReader& reader) {
    const int64_t padding = reader.paddingBits < reader.bitCount ? reader.paddingBits : reader.bitCount;
    int64_t untouched = (reader.bitCount - padding) >> 3;
    uint64_t position = reader.position;
    for (; untouched > 0; --untouched) {
        // A stuffed FF 00 came from two bytes; FF never ends a fetched unit.
        const bool stuffed = position >= reader.start + 2 && reader.data[position - 1] == 0x00 &&
                             reader.data[position - 2] == 0xFF;
        position -= stuffed ? 2 : 1;
    }
    uint64_t noRestartFrom = reader.noRestartFrom;
    if (position < noRestartFrom) {
        uint64_t at = position;
        while (at + 1 < reader.end &&
               !(reader.data[at] == 0xFF && reader.data[at + 1] >= 0xD0 && reader.data[at + 1] <= 0xD7)) {
            ++at;
        }
        if (at + 1 < reader.end) {
            position = at + 2;
        } else {
            noRestartFrom = position;
        }
    }
    reader = makeJpegBitReader(reader.data, reader.end, position);
    reader.noRestartFrom = noRestartFrom;
}

}  // namespace velmora
