#pragma once
// Decoding tables for the context-adaptive VLC of the HT cleanup pass (ITU-T T.814 | ISO/IEC
// 15444-15, 7.3.5 and Annex C), indexed by context * 128 + the next 7 bits of the VLC stream.
#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {

struct HtVlcEntry {
    uint8_t rho = 0;     // significance of the quad's samples, bit n for sample n
    uint8_t uOff = 0;    // 1 when an unsigned residual u follows in the U-VLC
    uint8_t ek = 0;      // samples whose exponent MSB is given by e1
    uint8_t e1 = 0;
    uint8_t length = 0;  // codeword bits
};

// An entry in 16 bits for the hot loop: rho in bits 0-3, e_k in 4-7, e_1 in 8-11 (the layout of
// a quad's code in the cleanup pass), u_off in bit 12, the codeword length in bits 13-15.
using HtPackedVlcEntry = uint16_t;

struct HtVlcTables {
    std::array<HtVlcEntry, 8 * 128> firstRow{};
    std::array<HtVlcEntry, 8 * 128> otherRows{};
    std::array<HtPackedVlcEntry, 8 * 128> otherRowsPacked{};
};

// Built on first use, then shared read-only.
[[nodiscard]] const HtVlcTables& htVlcTables();

}  // namespace velmora
