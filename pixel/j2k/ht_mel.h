#pragma once
// The MEL decoder of the HT cleanup pass (ITU-T T.814 | ISO/IEC 15444-15, 7.3.3): an adaptive
// run-length code read forward, most significant bit first, that says whether quads without
// significant neighbours hold any significant sample.
#include <cstdint>

namespace velmora {

struct HtMel {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    uint32_t byte = 0;
    int32_t bits = 0;
    bool afterFF = false;
    int32_t k = 0;
    int32_t run = 0;
    bool one = false;
    uint8_t end = 0xFF;  // the byte read at size, before the FF bytes that follow
};

inline void startMel(HtMel& mel, const uint8_t* data, uint64_t size) { mel = HtMel{data, size}; }

// As startMel over size + 1 bytes whose last is end, without a copy of the others.
inline void startMelWithEnd(HtMel& mel, const uint8_t* data, uint64_t size, uint8_t end) {
    mel = HtMel{data, size};
    mel.end = end;
}

// After an FF byte the next byte's most significant bit is a stuffed 0; past the end, FF.
inline uint32_t readMelBit(HtMel& mel) {
    if (mel.bits == 0) {
        mel.byte = mel.pos < mel.size ? mel.data[mel.pos] : mel.pos == mel.size ? mel.end : 0xFFu;
        ++mel.pos;
        mel.bits = mel.afterFF ? 7 : 8;
        mel.afterFF = mel.byte == 0xFF;
    }
    --mel.bits;
    return (mel.byte >> mel.bits) & 1u;
}

// One symbol: 0 (the quad stays insignificant) or 1.
inline uint32_t decodeMelSymbol(HtMel& mel) {
    // MEL_E: the run exponent of each state.
    static constexpr int32_t kExponent[13] = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 4, 5};
    if (mel.run == 0 && !mel.one) {
        int32_t e = kExponent[mel.k];
        if (readMelBit(mel) == 1) {
            mel.run = 1 << e;
            if (mel.k < 12) ++mel.k;
        } else {
            mel.run = 0;
            while (e > 0) {
                mel.run = 2 * mel.run + static_cast<int32_t>(readMelBit(mel));
                --e;
            }
            if (mel.k > 0) --mel.k;
            mel.one = true;
        }
    }
    if (mel.run > 0) {
        --mel.run;
        return 0;
    }
    mel.one = false;
    return 1;
}

}  // namespace velmora
