#pragma once
// The MQ arithmetic decoder of ISO/IEC 15444-1, Annex C (C.3), with the 47-state probability
// table of Table C.2. Each context holds (state << 1) | MPS in one byte.
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace velmora {

inline constexpr int32_t kMqContexts = 19;
inline constexpr uint32_t kMqRunLength = 17;
inline constexpr uint32_t kMqUniform = 18;

struct MqStateEntry {
    uint16_t qe;
    uint8_t nextMps;  // (state << 1) | mps after an MPS renormalisation
    uint8_t nextLps;  // (state << 1) | mps after an LPS
};

namespace detail {
struct MqRow {
    uint16_t qe;
    uint8_t nmps, nlps, switchMps;
};
inline constexpr MqRow kMqTable[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0}};

constexpr std::array<MqStateEntry, 94> buildMqStates() {
    std::array<MqStateEntry, 94> states{};
    for (int s = 0; s < 47; ++s)
        for (int mps = 0; mps < 2; ++mps) {
            const MqRow& row = kMqTable[s];
            const int lpsMps = row.switchMps != 0 ? 1 - mps : mps;
            states[static_cast<size_t>(s * 2 + mps)] = {row.qe, static_cast<uint8_t>(row.nmps * 2 + mps),
                                                        static_cast<uint8_t>(row.nlps * 2 + lpsMps)};
        }
    return states;
}
}  // namespace detail

inline constexpr std::array<MqStateEntry, 94> kMqStates = detail::buildMqStates();

// The decoder's registers, held in locals by the coding passes so that they stay in machine
// registers. `at` points at the current byte of the segment, which is followed by two FF bytes.
struct MqRegisters {
    uint32_t c;
    uint32_t a;
    int32_t ct;
    const uint8_t* at;
};

// BYTEIN (C.3.4). The segment is followed by two FF bytes (see initMqDecoder), which is
// exactly the "FF at and past the end" rule: at an FF followed by FF the position stays.
inline void mqByteIn(MqRegisters& r) {
    const uint8_t* at = r.at;
    if (at[0] != 0xFF && at[1] != 0xFF) {
        // Two ordinary bytes at once: the second goes 8 bits lower than BYTEIN would put it
        // after 8 more shifts, which is where it then is; below bit 16 it takes no part in
        // the comparisons until then. Halves the byte inputs, and their mispredictions.
        r.at += 2;
        r.c += (static_cast<uint32_t>(at[1]) << 8) | at[2];
        r.ct = 16;
    } else if (at[0] != 0xFF) {
        ++r.at;
        r.c += static_cast<uint32_t>(at[1]) << 8;
        r.ct = 8;
    } else if (at[1] < 0x90) {
        ++r.at;
        r.c += static_cast<uint32_t>(at[1]) << 9;
        r.ct = 7;
    } else {
        r.c += 0xFF00;
        r.ct = 8;
    }
}

// Leading zero bits of a value that is not 0 (GCC and clang otherwise test for 0 first).
inline int32_t leadingZeros(uint32_t value) {
#if defined(__GNUC__)
    return __builtin_clz(value);
#else
    return std::countl_zero(value);
#endif
}

// DECODE (C.3.2) with the conditional exchanges and RENORMD, written without branches on the
// decision: which sub-interval C falls in and whether the exchange applies are selections, so
// that nearly random decisions (refinement bits) cost no mispredictions. The only branch
// left is the byte input, mostly once per sixteen shifted bits.
inline uint32_t mqDecide(MqRegisters& r, uint8_t& cx) {
    const uint32_t state = cx;
    const MqStateEntry entry = kMqStates[state];
    const uint32_t qe = entry.qe;
    const uint32_t rest = r.a - qe;  // A - Qe: never 0, as A >= 0x8000 > Qe
    // All-ones when C lies in the lower sub-interval (of size Qe); masks rather than
    // conditional expressions, which compilers tend to turn back into branches.
    const uint32_t lower = 0u - static_cast<uint32_t>((r.c >> 16) < qe);
    // In the lower sub-interval the LPS is the larger one when A - Qe < Qe (exchange); in the
    // upper one the MPS is decoded unless A - Qe < Qe (exchange).
    const uint32_t lps = (lower & 1u) ^ static_cast<uint32_t>(rest < qe);
    const uint32_t a = (qe & lower) | (rest & ~lower);
    r.c -= (qe << 16) & ~lower;
    const int32_t shift = leadingZeros(a) - 16;  // 0 when A needs no renormalisation
    // The state moves only with a renormalisation (always after an LPS).
    const uint32_t next = entry.nextMps ^ ((entry.nextMps ^ entry.nextLps) & (0u - lps));
    const uint32_t moves = 0u - static_cast<uint32_t>(shift != 0);
    cx = static_cast<uint8_t>(state ^ ((state ^ next) & moves));
    r.a = a << shift;
    if (r.ct < shift) [[unlikely]] {
        int32_t left = shift;
        do {
            r.c <<= r.ct;
            left -= r.ct;
            mqByteIn(r);
        } while (r.ct < left);
        r.c <<= left;
        r.ct -= left;
    } else {
        r.c <<= shift;
        r.ct -= shift;
    }
    return (state & 1u) ^ lps;
}

struct MqDecoder {
    const uint8_t* data = nullptr;  // the segment, followed by two FF bytes
    uint64_t size = 0;
    MqRegisters registers{0, 0, 0, nullptr};
    std::array<uint8_t, kMqContexts> contexts{};
};

// Every context to its initial state (D.7, Table D.7).
inline void resetMqContexts(MqDecoder& mq) {
    mq.contexts.fill(0);
    mq.contexts[0] = 4 << 1;
    mq.contexts[kMqRunLength] = 3 << 1;
    mq.contexts[kMqUniform] = 46 << 1;
}

// INITDEC (C.3.5); the contexts are left as they are. data holds size bytes followed by two
// FF bytes.
inline void initMqDecoder(MqDecoder& mq, const uint8_t* data, uint64_t size) {
    mq.data = data;
    mq.size = size;
    MqRegisters& r = mq.registers;
    r.at = data;
    r.c = static_cast<uint32_t>(data[0]) << 16;
    mqByteIn(r);
    r.c <<= 7;
    r.ct -= 7;
    r.a = 0x8000;
}

inline uint32_t mqDecode(MqDecoder& mq, uint32_t context) { return mqDecide(mq.registers, mq.contexts[context]); }

}  // namespace velmora
