// 1-bit samples to floats through a table of the eight samples of every byte value.
#include "pixel/image/bit_unpacking.h"

#include <cstring>

namespace velmora {

void unpackBits(const uint8_t* data, uint64_t firstBit, uint64_t count, const float values[2], float* out) noexcept {
    if (count == 0) return;
    const uint8_t* p = data + firstBit / 8;
    const unsigned shift = static_cast<unsigned>(firstBit % 8);
    // The bits before the first whole byte of output, one by one.
    uint64_t done = 0;
    if (shift != 0) {
        const uint8_t byte = *p;
        for (unsigned bit = shift; bit < 8 && done < count; ++bit) out[done++] = values[(byte >> bit) & 1u];
        ++p;
    }
    const uint64_t wholeBytes = (count - done) / 8;
    if (wholeBytes >= 64) {
        float table[256][8];
        for (unsigned byte = 0; byte < 256; ++byte) {
            for (unsigned bit = 0; bit < 8; ++bit) table[byte][bit] = values[(byte >> bit) & 1u];
        }
        float* target = out + done;
        for (uint64_t k = 0; k < wholeBytes; ++k) std::memcpy(target + 8 * k, table[p[k]], sizeof table[0]);
    } else {
        for (uint64_t k = 0; k < wholeBytes; ++k) {
            for (unsigned bit = 0; bit < 8; ++bit) out[done + 8 * k + bit] = values[(p[k] >> bit) & 1u];
        }
    }
    done += wholeBytes * 8;
    p += wholeBytes;
    for (unsigned bit = 0; done < count; ++bit) out[done++] = values[(*p >> bit) & 1u];
}

}  // namespace velmora
