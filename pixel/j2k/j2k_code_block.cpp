// Code-block coding passes (ISO/IEC 15444-1, D.3 to D.6) over MQ (Annex C) and raw segments.
#include "pixel/j2k/j2k_code_block.h"

#include <cstddef>

#include <algorithm>
#include <array>
#include <bit>

namespace velmora {
namespace {

// Flag word of one coefficient: its neighbours' significance and signs, then its own state.
constexpr uint16_t kSigN = 1 << 0, kSigS = 1 << 1, kSigW = 1 << 2, kSigE = 1 << 3;
constexpr uint16_t kSigNW = 1 << 4, kSigNE = 1 << 5, kSigSW = 1 << 6, kSigSE = 1 << 7;
constexpr uint16_t kNegN = 1 << 8, kNegS = 1 << 9, kNegW = 1 << 10, kNegE = 1 << 11;
constexpr uint16_t kSig = 1 << 12, kRefined = 1 << 13, kVisited = 1 << 14, kNeg = 1 << 15;
constexpr uint16_t kNeighbours = 0xFF;
// Vertically causal mode: the last row of a stripe does not see the row below.
constexpr uint16_t kCausalMask = static_cast<uint16_t>(~(kSigS | kSigSW | kSigSE | kNegS));

// Table D.1: significance context from the neighbour bits, per orientation.
constexpr std::array<std::array<uint8_t, 256>, 4> buildZeroCodingTable() {
    std::array<std::array<uint8_t, 256>, 4> table{};
    for (int orientation = 0; orientation < 4; ++orientation)
        for (int bits = 0; bits < 256; ++bits) {
            int h = ((bits & kSigW) != 0) + ((bits & kSigE) != 0);
            int v = ((bits & kSigN) != 0) + ((bits & kSigS) != 0);
            const int d = ((bits & kSigNW) != 0) + ((bits & kSigNE) != 0) + ((bits & kSigSW) != 0) +
                          ((bits & kSigSE) != 0);
            int context = 0;
            if (orientation == 3) {
                const int hv = h + v;
                if (d >= 3) context = 8;
                else if (d == 2) context = hv >= 1 ? 7 : 6;
                else if (d == 1) context = hv >= 2 ? 5 : (hv == 1 ? 4 : 3);
                else context = hv >= 2 ? 2 : (hv == 1 ? 1 : 0);
            } else {
                if (orientation == 1) std::swap(h, v);  // HL: vertical counts lead
                if (h == 2) context = 8;
                else if (h == 1) context = v >= 1 ? 7 : (d >= 1 ? 6 : 5);
                else if (v == 2) context = 4;
                else if (v == 1) context = 3;
                else context = d >= 2 ? 2 : (d == 1 ? 1 : 0);
            }
            table[static_cast<size_t>(orientation)][static_cast<size_t>(bits)] = static_cast<uint8_t>(context);
        }
    return table;
}
constexpr auto kZeroCoding = buildZeroCodingTable();

// Table D.3: sign context (low 5 bits) and XOR bit (bit 7) from N, S, W, E significance
// (bits 0..3) and signs (bits 4..7).
constexpr std::array<uint8_t, 256> buildSignTable() {
    std::array<uint8_t, 256> table{};
    for (int bits = 0; bits < 256; ++bits) {
        auto contribution = [bits](int sigBit, int negBit) {
            if ((bits & sigBit) == 0) return 0;
            return (bits & negBit) != 0 ? -1 : 1;
        };
        const int h = std::clamp(contribution(4, 64) + contribution(8, 128), -1, 1);
        const int v = std::clamp(contribution(1, 16) + contribution(2, 32), -1, 1);
        int context = 9, flip = 0;
        if (h == 1) context = v == 1 ? 13 : (v == 0 ? 12 : 11);
        else if (h == 0) context = v == 0 ? 9 : 10, flip = v == -1 ? 1 : 0;
        else context = v == 1 ? 11 : (v == 0 ? 12 : 13), flip = 1;
        table[static_cast<size_t>(bits)] = static_cast<uint8_t>(context | (flip << 7));
    }
    return table;
}
constexpr auto kSignTable = buildSignTable();

inline uint32_t signIndex(uint32_t f) { return (f & 0x0Fu) | ((f >> 4) & 0xF0u); }

inline uint32_t rawBit(RawBitReader& raw) {
    if (raw.bitsLeft == 0) {
        if (raw.last != 0xFF) {
            raw.last = raw.pos < raw.size ? raw.data[raw.pos] : 0xFFu;
            ++raw.pos;
            raw.bitsLeft = 8;
        } else if (raw.pos < raw.size && raw.data[raw.pos] < 0x90) {
            raw.last = raw.data[raw.pos++];
            raw.bitsLeft = 7;
        } else {
            raw.last = 0xFF;
            raw.bitsLeft = 8;
        }
    }
    --raw.bitsLeft;
    return (raw.last >> raw.bitsLeft) & 1u;
}

struct Block {
    uint16_t* flags;
    int32_t* magnitude;
    int32_t width, height, stride;
    const uint8_t* zeroCoding;
};

// What a coefficient in row `row` of its stripe sees of its neighbours: with vertically causal
// contexts the last row does not see the row below.
template <bool Causal>
inline uint32_t neighbourhood(uint32_t f, int32_t row) {
    return Causal && row == 3 ? f & kCausalMask : f;
}

// Marks coefficient i significant and tells its eight neighbours (negative: 0 or 1).
inline void makeSignificant(const Block& b, int32_t i, uint32_t negative) {
    uint16_t* f = b.flags;
    const int32_t s = b.stride;
    const auto sign = static_cast<uint16_t>(0u - negative);  // all ones for a negative coefficient
    f[i] = static_cast<uint16_t>(f[i] | kSig | (kNeg & sign));
    f[i - s] = static_cast<uint16_t>(f[i - s] | kSigS | (kNegS & sign));
    f[i + s] = static_cast<uint16_t>(f[i + s] | kSigN | (kNegN & sign));
    f[i - 1] = static_cast<uint16_t>(f[i - 1] | kSigE | (kNegE & sign));
    f[i + 1] = static_cast<uint16_t>(f[i + 1] | kSigW | (kNegW & sign));
    f[i - s - 1] |= kSigSE;
    f[i - s + 1] |= kSigSW;
    f[i + s - 1] |= kSigNE;
    f[i + s + 1] |= kSigNW;
}

// Bit r set for each row r of the stripe column at i that the significance propagation pass
// codes: not significant, with a significant neighbour. Rows past the block (a short last
// stripe) are padding rows, masked off by rowBits.
template <bool Causal>
inline uint32_t propagationRows(const Block& b, int32_t i, uint32_t rowBits) {
    const int32_t s = b.stride;
    uint32_t rows = 0;
    for (int32_t r = 0; r < 4; ++r) {
        const uint32_t f = b.flags[i + r * s];
        rows |= static_cast<uint32_t>((neighbourhood<Causal>(f, r) & kNeighbours) != 0 && (f & kSig) == 0) << r;
    }
    return rows & rowBits;
}

// Bit r set for each row that the magnitude refinement pass codes: significant, not visited.
inline uint32_t refinementRows(const Block& b, int32_t i, uint32_t rowBits) {
    const int32_t s = b.stride;
    uint32_t rows = 0;
    for (int32_t r = 0; r < 4; ++r)
        rows |= static_cast<uint32_t>((b.flags[i + r * s] & (kSig | kVisited)) == kSig) << r;
    return rows & rowBits;
}

// The MQ decoder of a pass: its registers as locals, the contexts where they live.
struct PassMq {
    MqRegisters r;
    uint8_t* contexts;
    uint32_t decode(uint32_t context) { return mqDecide(r, contexts[context]); }
};

inline uint32_t decodeSignMq(PassMq& mq, uint32_t nb) {
    const uint32_t entry = kSignTable[signIndex(nb)];
    return mq.decode(entry & 0x1Fu) ^ (entry >> 7);
}

template <bool Raw, bool Causal>
[[gnu::noinline]] void significancePass(const Block& bRef, MqDecoder& mqState, RawBitReader& raw, int32_t p) {
    // A local copy lets the compiler keep the coder's registers in registers.
    PassMq mq{mqState.registers, mqState.contexts.data()};
    const Block b = bRef;  // a local copy: stores of context bytes cannot alias it
    const int32_t value = 3 << p;
    for (int32_t y0 = 0; y0 < b.height; y0 += 4) {
        const uint32_t rowBits = (1u << std::min(4, b.height - y0)) - 1;
        for (int32_t x = 0; x < b.width; ++x) {
            const int32_t i = (y0 + 1) * b.stride + x + 1;
            // The rows to code, in order; a coefficient that becomes significant can make the
            // rows below it eligible, so they are looked at again.
            uint32_t rows = propagationRows<Causal>(b, i, rowBits);
            while (rows != 0) {
                const auto r = static_cast<int32_t>(std::countr_zero(rows));
                rows &= rows - 1;
                const int32_t k = i + r * b.stride;
                const uint32_t f = b.flags[k];
                const uint32_t nb = neighbourhood<Causal>(f, r);
                b.flags[k] = static_cast<uint16_t>(f | kVisited);
                const uint32_t bit = Raw ? rawBit(raw) : mq.decode(b.zeroCoding[nb & kNeighbours]);
                if (bit == 0) continue;
                const uint32_t negative = Raw ? rawBit(raw) : decodeSignMq(mq, nb);
                makeSignificant(b, k, negative);
                b.magnitude[k] = value;
                rows = propagationRows<Causal>(b, i, rowBits & (0xEu << r));
            }
        }
    }
    mqState.registers = mq.r;
}

template <bool Raw, bool Causal>
[[gnu::noinline]] void refinementPass(const Block& bRef, MqDecoder& mqState, RawBitReader& raw, int32_t p) {
    PassMq mq{mqState.registers, mqState.contexts.data()};
    const Block b = bRef;  // a local copy: stores of context bytes cannot alias it
    const int32_t step = 1 << p;
    for (int32_t y0 = 0; y0 < b.height; y0 += 4) {
        const uint32_t rowBits = (1u << std::min(4, b.height - y0)) - 1;
        for (int32_t x = 0; x < b.width; ++x) {
            const int32_t i = (y0 + 1) * b.stride + x + 1;
            uint32_t rows = refinementRows(b, i, rowBits);
            while (rows != 0) {
                const auto r = static_cast<int32_t>(std::countr_zero(rows));
                rows &= rows - 1;
                const int32_t k = i + r * b.stride;
                const uint32_t f = b.flags[k];
                uint32_t bit;
                if (Raw) {
                    bit = rawBit(raw);
                } else {
                    // Context 16 once refined, else 15 with a significant neighbour, else 14.
                    const uint32_t refined = (f >> 13) & 1u;
                    const uint32_t neighbour = static_cast<uint32_t>((neighbourhood<Causal>(f, r) & kNeighbours) != 0);
                    bit = mq.decode(14u + (neighbour | (refined << 1)) - (neighbour & refined));
                }
                b.magnitude[k] += (static_cast<int32_t>(bit) * 2 - 1) * step;
                b.flags[k] = static_cast<uint16_t>(f | kRefined);
            }
        }
    }
    mqState.registers = mq.r;
}

template <bool Causal>
[[gnu::noinline]] void cleanupPass(const Block& bRef, MqDecoder& mqState, int32_t p, bool segmentationSymbols) {
    PassMq mq{mqState.registers, mqState.contexts.data()};
    const Block b = bRef;  // a local copy: stores of context bytes cannot alias it
    const int32_t value = 3 << p;
    const int32_t s = b.stride;
    for (int32_t y0 = 0; y0 < b.height; y0 += 4) {
        const uint32_t rowBits = (1u << std::min(4, b.height - y0)) - 1;
        for (int32_t x = 0; x < b.width; ++x) {
            const int32_t i0 = (y0 + 1) * s + x + 1;
            // The rows still to code: neither significant nor visited. Coding one row does not
            // change this for the others.
            uint32_t rows = 0;
            const uint32_t busy = kSig | kVisited | kNeighbours;
            if (rowBits == 0xF && (b.flags[i0] & busy) == 0 && (b.flags[i0 + s] & busy) == 0 &&
                (b.flags[i0 + 2 * s] & busy) == 0 && (neighbourhood<Causal>(b.flags[i0 + 3 * s], 3) & busy) == 0) {
                // Run mode: nothing in the column was visited, so nothing to clear either.
                if (mq.decode(kMqRunLength) == 0) continue;
                auto r = static_cast<int32_t>(mq.decode(kMqUniform) << 1);
                r |= static_cast<int32_t>(mq.decode(kMqUniform));
                const int32_t i = i0 + r * s;
                const uint32_t negative = decodeSignMq(mq, neighbourhood<Causal>(b.flags[i], r));
                makeSignificant(b, i, negative);
                b.magnitude[i] = value;
                rows = 0xEu << r & 0xFu;
            } else {
                for (int32_t r = 0; r < 4; ++r)
                    rows |= static_cast<uint32_t>((b.flags[i0 + r * s] & (kSig | kVisited)) == 0) << r;
                rows &= rowBits;
            }
            while (rows != 0) {
                const auto r = static_cast<int32_t>(std::countr_zero(rows));
                rows &= rows - 1;
                const int32_t i = i0 + r * s;
                const uint32_t nb = neighbourhood<Causal>(b.flags[i], r);
                if (mq.decode(b.zeroCoding[nb & kNeighbours]) != 0) {
                    makeSignificant(b, i, decodeSignMq(mq, nb));
                    b.magnitude[i] = value;
                }
            }
            // Padding rows below a short stripe never carry the mark; clearing it there is harmless.
            for (int32_t r = 0; r < 4; ++r) b.flags[i0 + r * s] = static_cast<uint16_t>(b.flags[i0 + r * s] & ~kVisited);
        }
    }
    if (segmentationSymbols)
        for (int n = 0; n < 4; ++n) (void)mq.decode(kMqUniform);
    mqState.registers = mq.r;
}

// One pass of the given type (0 significance propagation, 1 refinement, 2 cleanup).
template <bool Causal>
void runPass(const Block& b, CodeBlockCoder& coder, int32_t type, bool raw, int32_t p, bool segmentation) {
    if (type == 0) {
        if (raw) significancePass<true, Causal>(b, coder.mq, coder.raw, p);
        else significancePass<false, Causal>(b, coder.mq, coder.raw, p);
    } else if (type == 1) {
        if (raw) refinementPass<true, Causal>(b, coder.mq, coder.raw, p);
        else refinementPass<false, Causal>(b, coder.mq, coder.raw, p);
    } else {
        cleanupPass<Causal>(b, coder.mq, p, segmentation);
    }
}

}  // namespace

bool decodeCodeBlock(CodeBlockCoder& coder, const J2kCodeBlock& block, int32_t orientation, int32_t codeBlockStyle,
                     std::vector<int32_t>& out) {
    const int32_t width = block.x1 - block.x0;
    const int32_t height = block.y1 - block.y0;
    if (width <= 0 || height <= 0) return false;
    // Half-units of bit-plane p need p + 2 bits: 30 coded planes fill the 32-bit store.
    if (block.bitPlanes > 30) return false;
    coder.width = width;
    coder.height = height;
    coder.stride = width + 2;
    // A border of one around the block, and below it padding to whole stripes, so that the
    // rows of a short last stripe can be read (and masked off) like any others.
    const size_t cells = static_cast<size_t>(width + 2) * static_cast<size_t>(((height + 3) & ~3) + 2);
    coder.flags.assign(cells, 0);
    coder.magnitude.resize(cells);  // read only where a coefficient is significant
    coder.orientation = orientation;
    coder.verticallyCausal = (codeBlockStyle & kJ2kVerticallyCausal) != 0;
    resetMqContexts(coder.mq);

    const Block b{coder.flags.data(),
                  coder.magnitude.data(),
                  width,
                  height,
                  coder.stride,
                  kZeroCoding[static_cast<size_t>(orientation & 3)].data()};
    const bool bypass = (codeBlockStyle & kJ2kBypass) != 0;
    const bool reset = (codeBlockStyle & kJ2kResetContexts) != 0;
    const bool segmentation = (codeBlockStyle & kJ2kSegmentationSymbols) != 0;
    const int32_t bitPlanes = block.bitPlanes;
    int32_t p = bitPlanes - 1;
    int32_t k = 0;
    uint64_t offset = 0;
    const uint64_t available = block.data.size();
    for (const J2kSegment& segment : block.segments) {
        if (segment.passes == 0) {
            offset += segment.length;
            continue;
        }
        if (offset > available || segment.length > available - offset) return false;
        // The segment with two FF bytes after it: what the decoders read past its end.
        coder.segment.assign(block.data.begin() + static_cast<std::ptrdiff_t>(offset),
                             block.data.begin() + static_cast<std::ptrdiff_t>(offset + segment.length));
        coder.segment.push_back(0xFF);
        coder.segment.push_back(0xFF);
        const uint8_t* bytes = coder.segment.data();
        // Streams put raw and MQ passes in separate segments; a segment that mixes them (only a
        // caller's own segment list can) starts the other decoder on the segment's bytes
        // rather than reading on with one left from an earlier segment or block.
        bool rawReady = false, mqReady = false;
        for (int32_t n = 0; n < segment.passes && p >= 0; ++n, ++k) {
            const int32_t type = (k + 2) % 3;
            const bool raw = bypass && p + 1 <= bitPlanes - 4 && type != 2;
            if (raw && !rawReady) {
                coder.raw = RawBitReader{bytes, segment.length, 0, 0, 0};
                rawReady = true;
            } else if (!raw && !mqReady) {
                initMqDecoder(coder.mq, bytes, segment.length);
                mqReady = true;
            }
            if (coder.verticallyCausal) runPass<true>(b, coder, type, raw, p, segmentation);
            else runPass<false>(b, coder, type, raw, p, segmentation);
            if (type == 2) --p;
            if (reset) resetMqContexts(coder.mq);
        }
        offset += segment.length;
    }

    out.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        const int32_t* magnitudes = coder.magnitude.data() + (y + 1) * coder.stride + 1;
        const uint16_t* flags = coder.flags.data() + (y + 1) * coder.stride + 1;
        int32_t* row = out.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x)
            row[x] = (flags[x] & kSig) == 0 ? 0 : ((flags[x] & kNeg) != 0 ? -magnitudes[x] : magnitudes[x]);
    }
    return true;
}

}  // namespace velmora
