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

struct MqDecoder {
    const uint8_t* data = nullptr;  // the segment, followed by two FF bytes
    uint64_t size = 0;
    uint64_t pos = 0;
    uint32_t c = 0;
    uint32_t a = 0;
    int32_t ct = 0;
    std::array<uint8_t, kMqContexts> contexts{};
};

// Every context to its initial state (D.7, Table D.7).
inline void resetMqContexts(MqDecoder& mq) {
    mq.contexts.fill(0);
    mq.contexts[0] = 4 << 1;
    mq.contexts[kMqRunLength] = 3 << 1;
    mq.contexts[kMqUniform] = 46 << 1;
}

// BYTEIN (C.3.4). The segment is followed by two FF bytes (see initMqDecoder), which is
// exactly the "FF at and past the end" rule: at an FF followed by FF the position stays.
inline void mqByteIn(MqDecoder& mq) {
    const uint8_t* at = mq.data + mq.pos;
    if (at[0] != 0xFF) {
        ++mq.pos;
        mq.c += static_cast<uint32_t>(at[1]) << 8;
        mq.ct = 8;
    } else if (at[1] < 0x90) {
        ++mq.pos;
        mq.c += static_cast<uint32_t>(at[1]) << 9;
        mq.ct = 7;
    } else {
        mq.c += 0xFF00;
        mq.ct = 8;
    }
}

// INITDEC (C.3.5); the contexts are left as they are. data holds size bytes followed by two
// FF bytes.
inline void initMqDecoder(MqDecoder& mq, const uint8_t* data, uint64_t size) {
    mq.data = data;
    mq.size = size;
    mq.pos = 0;
    mq.c = static_cast<uint32_t>(data[0]) << 16;
    mqByteIn(mq);
    mq.c <<= 7;
    mq.ct -= 7;
    mq.a = 0x8000;
}

// DECODE (C.3.2) with the conditional exchanges and RENORMD.
inline uint32_t mqDecode(MqDecoder& mq, uint32_t context) {
    uint8_t& cx = mq.contexts[context];
    const MqStateEntry& state = kMqStates[cx];
    const uint32_t qe = state.qe;
    uint32_t bit;
    mq.a -= qe;
    if ((mq.c >> 16) < qe) {
        if (mq.a < qe) {
            bit = cx & 1u;
            cx = state.nextMps;
        } else {
            bit = (cx & 1u) ^ 1u;
            cx = state.nextLps;
        }
        mq.a = qe;
    } else {
        mq.c -= qe << 16;
        if ((mq.a & 0x8000) != 0) [[likely]]
            return cx & 1u;
        if (mq.a < qe) {
            bit = (cx & 1u) ^ 1u;
            cx = state.nextLps;
        } else {
            bit = cx & 1u;
            cx = state.nextMps;
        }
    }
    // RENORMD, shifting as many bits at once as A lacks and CT still holds.
    do {
        if (mq.ct == 0) mqByteIn(mq);
        const int32_t missing = std::countl_zero(mq.a) - 16;
        const int32_t n = missing < mq.ct ? missing : mq.ct;
        mq.a <<= n;
        mq.c <<= n;
        mq.ct -= n;
    } while ((mq.a & 0x8000) == 0);
    return bit;
}

}  // namespace velmora
