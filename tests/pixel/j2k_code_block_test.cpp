// The MQ decoder against an MQ encoder written from ISO/IEC 15444-1 C.2, and code-block
// decoding on segments made with it.
#include "pixel/j2k/j2k_code_block.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "pixel/j2k/j2k_mq_decoder.h"

namespace velmora {
namespace {

// The encoder of C.2 (INITENC, CODEMPS, CODELPS, RENORME, BYTEOUT, FLUSH).
struct MqEncoder {
    uint32_t c = 0, a = 0x8000;
    int32_t ct = 12;
    std::vector<uint8_t> out;
    std::array<uint8_t, kMqContexts> contexts{};

    MqEncoder() {
        MqDecoder initial;
        resetMqContexts(initial);
        contexts = initial.contexts;
    }
    uint8_t& last() { return out.back(); }
    void byteOut() {
        if (!out.empty() && last() == 0xFF) {
            out.push_back(static_cast<uint8_t>(c >> 20));
            c &= 0xFFFFF;
            ct = 7;
        } else if (c < 0x8000000) {
            out.push_back(static_cast<uint8_t>(c >> 19));
            c &= 0x7FFFF;
            ct = 8;
        } else {
            if (!out.empty()) ++last();
            if (!out.empty() && last() == 0xFF) {
                c &= 0x7FFFFFF;
                out.push_back(static_cast<uint8_t>(c >> 20));
                c &= 0xFFFFF;
                ct = 7;
            } else {
                out.push_back(static_cast<uint8_t>(c >> 19));
                c &= 0x7FFFF;
                ct = 8;
            }
        }
    }
    void renorm() {
        do {
            a <<= 1;
            c <<= 1;
            if (--ct == 0) byteOut();
        } while ((a & 0x8000) == 0);
    }
    void encode(uint32_t bit, uint32_t context) {
        uint8_t& cx = contexts[context];
        const MqStateEntry& state = kMqStates[cx];
        const uint32_t qe = state.qe;
        a -= qe;
        if (bit == (cx & 1u)) {
            if ((a & 0x8000) == 0) {
                if (a < qe) a = qe;
                else c += qe;
                cx = state.nextMps;
                renorm();
            } else {
                c += qe;
            }
        } else {
            if (a < qe) c += qe;
            else a = qe;
            cx = state.nextLps;
            renorm();
        }
    }
    std::vector<uint8_t> flush() {
        const uint32_t temp = c + a;
        c |= 0xFFFF;
        if (c >= temp) c -= 0x8000;
        c <<= ct;
        byteOut();
        c <<= ct;
        byteOut();
        if (!out.empty() && last() == 0xFF) out.pop_back();
        return out;
    }
};

TEST(J2kMqDecoder, DecodesWhatTheStandardEncoderWrote) {
    std::mt19937 random(5);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::pair<uint32_t, uint32_t>> symbols;  // (bit, context)
        const int skew = 1 + round % 7;
        for (int i = 0; i < 5000; ++i) {
            const uint32_t context = random() % kMqContexts;
            const uint32_t bit = (random() % 8) < static_cast<uint32_t>(skew) ? 0u : 1u;
            symbols.emplace_back(bit, context);
        }
        MqEncoder encoder;
        for (const auto& [bit, context] : symbols) encoder.encode(bit, context);
        std::vector<uint8_t> bytes = encoder.flush();
        const size_t size = bytes.size();
        bytes.push_back(0xFF);
        bytes.push_back(0xFF);
        MqDecoder decoder;
        resetMqContexts(decoder);
        initMqDecoder(decoder, bytes.data(), size);
        int mismatches = 0;
        for (const auto& [bit, context] : symbols) mismatches += mqDecode(decoder, context) != bit;
        EXPECT_EQ(mismatches, 0) << "round " << round;
    }
}

TEST(J2kMqDecoder, ASegmentOfFfBytesDecodes) {
    std::vector<uint8_t> bytes(6, 0xFF);
    MqDecoder decoder;
    resetMqContexts(decoder);
    initMqDecoder(decoder, bytes.data(), 4);
    for (int i = 0; i < 1000; ++i) (void)mqDecode(decoder, static_cast<uint32_t>(i % kMqContexts));
    EXPECT_LE(decoder.registers.at - bytes.data(), 5);
}

// DECODE, RENORMD and BYTEIN written as literally as C.3.2 to C.3.4 put them: one bit per
// renormalisation step, the branches of Figures C.15 to C.17.
struct LiteralMqDecoder {
    const uint8_t* data;  // followed by two FF bytes
    size_t pos = 0;
    uint32_t c = 0, a = 0;
    int32_t ct = 0;
    std::array<uint8_t, kMqContexts> contexts{};

    void byteIn() {
        if (data[pos] == 0xFF) {
            if (data[pos + 1] > 0x8F) {
                c += 0xFF00;
                ct = 8;
            } else {
                ++pos;
                c += static_cast<uint32_t>(data[pos]) << 9;
                ct = 7;
            }
        } else {
            ++pos;
            c += static_cast<uint32_t>(data[pos]) << 8;
            ct = 8;
        }
    }
    void init() {
        c = static_cast<uint32_t>(data[0]) << 16;
        byteIn();
        c <<= 7;
        ct -= 7;
        a = 0x8000;
    }
    void renorm() {
        do {
            if (ct == 0) byteIn();
            a <<= 1;
            c <<= 1;
            --ct;
        } while ((a & 0x8000) == 0);
    }
    uint32_t decode(uint32_t context) {
        uint8_t& cx = contexts[context];
        const MqStateEntry state = kMqStates[cx];
        const uint32_t mps = cx & 1u;
        uint32_t d;
        a -= state.qe;
        if ((c >> 16) < state.qe) {  // LPS_EXCHANGE
            if (a < state.qe) {
                d = mps;
                cx = state.nextMps;
            } else {
                d = 1 - mps;
                cx = state.nextLps;
            }
            a = state.qe;
            renorm();
        } else {
            c -= state.qe << 16;
            if ((a & 0x8000) != 0) return mps;
            if (a < state.qe) {  // MPS_EXCHANGE
                d = 1 - mps;
                cx = state.nextLps;
            } else {
                d = mps;
                cx = state.nextMps;
            }
            renorm();
        }
        return d;
    }
};

// Arbitrary bytes (damaged data among them), rich in FF and marker-like values: the decisions,
// the context states and the byte position (up to one byte read ahead) match the literal decoder's at
// every step.
TEST(J2kMqDecoder, MatchesTheLiteralDecoderOnArbitraryBytes) {
    std::mt19937 random(11);
    for (int round = 0; round < 200; ++round) {
        const size_t size = random() % 64;
        std::vector<uint8_t> bytes(size + 2, 0xFF);
        for (size_t i = 0; i < size; ++i) {
            const uint32_t kind = random() % 4;
            bytes[i] = kind == 0 ? 0xFF : (kind == 1 ? static_cast<uint8_t>(0x80 + random() % 32)
                                                     : static_cast<uint8_t>(random()));
        }
        MqDecoder decoder;
        resetMqContexts(decoder);
        initMqDecoder(decoder, bytes.data(), size);
        LiteralMqDecoder literal{bytes.data()};
        literal.contexts = decoder.contexts;
        literal.init();
        int mismatches = 0;
        for (int i = 0; i < 2000; ++i) {
            const uint32_t context = random() % kMqContexts;
            mismatches += mqDecode(decoder, context) != literal.decode(context);
            mismatches += decoder.contexts != literal.contexts;
            // The same byte position and bit count, or one byte taken ahead whose 8 bits the
            // literal decoder has yet to take in.
            const MqRegisters& r = decoder.registers;
            const uint8_t* position = bytes.data() + literal.pos;
            const bool same = r.at == position && r.ct == literal.ct;
            const bool ahead = r.at == position + 1 && r.ct == literal.ct + 8;
            mismatches += !same && !ahead;
        }
        EXPECT_EQ(mismatches, 0) << "round " << round;
    }
}

J2kCodeBlock blockWith(int32_t size, int32_t bitPlanes, const std::vector<uint8_t>& data,
                       std::vector<J2kSegment> segments) {
    J2kCodeBlock block;
    block.x1 = size;
    block.y1 = size;
    block.included = true;
    block.bitPlanes = bitPlanes;
    block.data = data;
    block.segments = std::move(segments);
    return block;
}

TEST(J2kCodeBlock, OneCleanupPassOfOneBitPlane) {
    // 4 x 4 block: the first column's run ends at row 0 with a positive coefficient; every
    // other decision is 0. Contexts: run 17, uniform 18, sign 9, significance as Table D.1 says.
    MqEncoder e;
    e.encode(1, kMqRunLength);
    e.encode(0, kMqUniform);
    e.encode(0, kMqUniform);
    e.encode(0, 9);   // sign: no significant neighbours, no XOR
    e.encode(0, 3);   // row 1: the one above is significant (v = 1)
    e.encode(0, 0);   // rows 2 and 3
    e.encode(0, 0);
    e.encode(0, 5);   // column 1, row 0: h = 1
    e.encode(0, 1);   // row 1: one diagonal
    e.encode(0, 0);
    e.encode(0, 0);
    e.encode(0, kMqRunLength);  // columns 2 and 3 in run mode
    e.encode(0, kMqRunLength);
    const std::vector<uint8_t> bytes = e.flush();
    CodeBlockCoder coder;
    std::vector<int32_t> out;
    const J2kCodeBlock block = blockWith(4, 1, bytes, {{1, 109, bytes.size()}});
    ASSERT_TRUE(decodeCodeBlock(coder, block, 0, 0, out));
    std::vector<int32_t> want(16, 0);
    want[0] = 3;  // half-units: 1.5 at bit-plane 0
    EXPECT_EQ(out, want);
}

TEST(J2kCodeBlock, FailuresAndToleratedEnds) {
    CodeBlockCoder coder;
    std::vector<int32_t> out;
    // A segment that claims more bytes than arrived: the whole block is dropped.
    EXPECT_FALSE(decodeCodeBlock(coder, blockWith(4, 3, {1, 2, 3}, {{1, 109, 2}, {1, 109, 5}}), 0, 0, out));
    // More coded bit-planes than the half-unit store holds.
    EXPECT_FALSE(decodeCodeBlock(coder, blockWith(4, 31, {0}, {{1, 109, 1}}), 0, 0, out));
    // A segment of FF bytes, and passes announced beyond bit-plane 0, decode.
    EXPECT_TRUE(decodeCodeBlock(coder, blockWith(8, 2, std::vector<uint8_t>(8, 0xFF), {{20, 109, 8}}), 3, 0, out));
    EXPECT_EQ(out.size(), 64u);
    // Segments without passes take no part; every style option runs.
    EXPECT_TRUE(decodeCodeBlock(coder, blockWith(5, 6, std::vector<uint8_t>(40, 0x5A), {{0, 109, 3}, {16, 109, 37}}),
                                1, 0x3F, out));
    EXPECT_EQ(out.size(), 25u);
}

// The passes of D.3 to D.6 written as literally as the block model puts them: one array per
// flag, neighbours counted at each use, Tables D.1 and D.3 as branches.
struct LiteralBlockDecoder {
    int32_t width = 0, height = 0, stride = 0, orientation = 0;
    bool causal = false;
    std::vector<uint8_t> significant, negative, refined, visited;
    std::vector<int32_t> magnitude;
    MqDecoder mq;
    const uint8_t* rawData = nullptr;
    uint64_t rawSize = 0, rawPos = 0;
    uint32_t rawLast = 0;
    int32_t rawBits = 0;

    // Significance of the neighbour (dx, dy) of row y, column x, as the context sees it.
    int32_t sig(int32_t x, int32_t y, int32_t dx, int32_t dy) const {
        if (causal && dy == 1 && y % 4 == 3) return 0;
        return significant[static_cast<size_t>((y + 1 + dy) * stride + x + 1 + dx)];
    }
    int32_t sgn(int32_t x, int32_t y, int32_t dx, int32_t dy) const {
        if (sig(x, y, dx, dy) == 0) return 0;
        return negative[static_cast<size_t>((y + 1 + dy) * stride + x + 1 + dx)] != 0 ? -1 : 1;
    }
    bool anyNeighbour(int32_t x, int32_t y) const {
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
                if ((dx != 0 || dy != 0) && sig(x, y, dx, dy) != 0) return true;
        return false;
    }
    uint32_t zeroContext(int32_t x, int32_t y) const {
        int32_t h = sig(x, y, -1, 0) + sig(x, y, 1, 0);
        int32_t v = sig(x, y, 0, -1) + sig(x, y, 0, 1);
        const int32_t d = sig(x, y, -1, -1) + sig(x, y, 1, -1) + sig(x, y, -1, 1) + sig(x, y, 1, 1);
        if (orientation == 3) {
            const int32_t hv = h + v;
            if (d >= 3) return 8;
            if (d == 2) return hv >= 1 ? 7 : 6;
            if (d == 1) return hv >= 2 ? 5 : (hv == 1 ? 4 : 3);
            return hv >= 2 ? 2 : (hv == 1 ? 1 : 0);
        }
        if (orientation == 1) std::swap(h, v);
        if (h == 2) return 8;
        if (h == 1) return v >= 1 ? 7 : (d >= 1 ? 6 : 5);
        if (v == 2) return 4;
        if (v == 1) return 3;
        return d >= 2 ? 2 : (d == 1 ? 1 : 0);
    }
    uint32_t rawBit() {
        if (rawBits == 0) {
            if (rawLast != 0xFF) {
                rawLast = rawPos < rawSize ? rawData[rawPos] : 0xFFu;
                ++rawPos;
                rawBits = 8;
            } else if (rawPos < rawSize && rawData[rawPos] < 0x90) {
                rawLast = rawData[rawPos++];
                rawBits = 7;
            } else {
                rawLast = 0xFF;
                rawBits = 8;
            }
        }
        --rawBits;
        return (rawLast >> rawBits) & 1u;
    }
    uint32_t sign(int32_t x, int32_t y, bool raw) {
        if (raw) return rawBit();
        const int32_t h = std::clamp(sgn(x, y, -1, 0) + sgn(x, y, 1, 0), -1, 1);
        const int32_t v = std::clamp(sgn(x, y, 0, -1) + sgn(x, y, 0, 1), -1, 1);
        uint32_t context = 9, flip = 0;
        if (h == 1) context = v == 1 ? 13 : (v == 0 ? 12 : 11);
        else if (h == 0) context = v == 0 ? 9 : 10, flip = v == -1 ? 1 : 0;
        else context = v == 1 ? 11 : (v == 0 ? 12 : 13), flip = 1;
        return mqDecode(mq, context) ^ flip;
    }
    size_t at(int32_t x, int32_t y) const { return static_cast<size_t>((y + 1) * stride + x + 1); }
    void becomeSignificant(int32_t x, int32_t y, uint32_t isNegative, int32_t p) {
        significant[at(x, y)] = 1;
        negative[at(x, y)] = static_cast<uint8_t>(isNegative);
        magnitude[at(x, y)] = 3 << p;
    }
    template <typename Visit>
    void scan(Visit visit) {
        for (int32_t y0 = 0; y0 < height; y0 += 4)
            for (int32_t x = 0; x < width; ++x)
                for (int32_t y = y0; y < std::min(y0 + 4, height); ++y) visit(x, y);
    }
    void significancePass(int32_t p, bool raw) {
        scan([&](int32_t x, int32_t y) {
            if (significant[at(x, y)] != 0 || !anyNeighbour(x, y)) return;
            visited[at(x, y)] = 1;
            const uint32_t bit = raw ? rawBit() : mqDecode(mq, zeroContext(x, y));
            if (bit != 0) becomeSignificant(x, y, sign(x, y, raw), p);
        });
    }
    void refinementPass(int32_t p, bool raw) {
        scan([&](int32_t x, int32_t y) {
            if (significant[at(x, y)] == 0 || visited[at(x, y)] != 0) return;
            const uint32_t context = refined[at(x, y)] != 0 ? 16 : (anyNeighbour(x, y) ? 15 : 14);
            const uint32_t bit = raw ? rawBit() : mqDecode(mq, context);
            magnitude[at(x, y)] += bit != 0 ? 1 << p : -(1 << p);
            refined[at(x, y)] = 1;
        });
    }
    void cleanupPass(int32_t p, bool segmentationSymbols) {
        for (int32_t y0 = 0; y0 < height; y0 += 4)
            for (int32_t x = 0; x < width; ++x) {
                int32_t y = y0;
                bool run = y0 + 4 <= height;
                for (int32_t r = 0; r < 4 && run; ++r)
                    run = significant[at(x, y0 + r)] == 0 && visited[at(x, y0 + r)] == 0 && !anyNeighbour(x, y0 + r);
                if (run) {
                    if (mqDecode(mq, kMqRunLength) == 0) continue;
                    int32_t r = static_cast<int32_t>(mqDecode(mq, kMqUniform) << 1);
                    r |= static_cast<int32_t>(mqDecode(mq, kMqUniform));
                    becomeSignificant(x, y0 + r, sign(x, y0 + r, false), p);
                    y = y0 + r + 1;
                }
                for (; y < std::min(y0 + 4, height); ++y) {
                    if (significant[at(x, y)] != 0 || visited[at(x, y)] != 0) continue;
                    if (mqDecode(mq, zeroContext(x, y)) != 0) becomeSignificant(x, y, sign(x, y, false), p);
                }
            }
        if (segmentationSymbols)
            for (int n = 0; n < 4; ++n) (void)mqDecode(mq, kMqUniform);
        std::fill(visited.begin(), visited.end(), 0);
    }

    bool decode(const J2kCodeBlock& block, int32_t blockOrientation, int32_t style, std::vector<int32_t>& out) {
        width = block.x1 - block.x0;
        height = block.y1 - block.y0;
        stride = width + 2;
        orientation = blockOrientation;
        causal = (style & kJ2kVerticallyCausal) != 0;
        const size_t cells = static_cast<size_t>(stride * (height + 2));
        significant.assign(cells, 0);
        negative.assign(cells, 0);
        refined.assign(cells, 0);
        visited.assign(cells, 0);
        magnitude.assign(cells, 0);
        resetMqContexts(mq);
        const bool bypass = (style & kJ2kBypass) != 0;
        int32_t p = block.bitPlanes - 1;
        int32_t k = 0;
        uint64_t offset = 0;
        std::vector<uint8_t> bytes;
        for (const J2kSegment& segment : block.segments) {
            if (segment.passes == 0) {
                offset += segment.length;
                continue;
            }
            if (offset + segment.length > block.data.size()) return false;
            bytes.assign(block.data.begin() + static_cast<std::ptrdiff_t>(offset),
                         block.data.begin() + static_cast<std::ptrdiff_t>(offset + segment.length));
            bytes.push_back(0xFF);
            bytes.push_back(0xFF);
            // Each decoder starts on the segment's bytes at the first pass of its kind in it.
            bool rawReady = false, mqReady = false;
            for (int32_t n = 0; n < segment.passes && p >= 0; ++n, ++k) {
                const int32_t type = (k + 2) % 3;
                const bool raw = bypass && p + 1 <= block.bitPlanes - 4 && type != 2;
                if (raw && !rawReady) {
                    rawData = bytes.data();
                    rawSize = segment.length;
                    rawPos = 0;
                    rawLast = 0;
                    rawBits = 0;
                    rawReady = true;
                } else if (!raw && !mqReady) {
                    initMqDecoder(mq, bytes.data(), segment.length);
                    mqReady = true;
                }
                if (type == 0) significancePass(p, raw);
                else if (type == 1) refinementPass(p, raw);
                else cleanupPass(p--, (style & kJ2kSegmentationSymbols) != 0);
                if ((style & kJ2kResetContexts) != 0) resetMqContexts(mq);
            }
            offset += segment.length;
        }
        out.clear();
        for (int32_t y = 0; y < height; ++y)
            for (int32_t x = 0; x < width; ++x)
                out.push_back(negative[at(x, y)] != 0 ? -magnitude[at(x, y)] : magnitude[at(x, y)]);
        return true;
    }
};

// Random segments over every style option, orientation and a range of block shapes (short
// last stripes, one row, one column): the same result as the literal passes, value for value.
TEST(J2kCodeBlock, MatchesTheLiteralPassesOnRandomSegments) {
    std::mt19937 random(17);
    CodeBlockCoder coder;
    LiteralBlockDecoder literal;
    int compared = 0;
    for (int round = 0; round < 1500; ++round) {
        J2kCodeBlock block;
        block.x1 = 1 + static_cast<int32_t>(random() % 19);
        block.y1 = 1 + static_cast<int32_t>(random() % 19);
        if (round % 10 == 0) block.x1 = 64, block.y1 = 64;
        block.bitPlanes = 1 + static_cast<int32_t>(random() % 14);
        const int32_t style = static_cast<int32_t>(random() % 64);
        const int32_t orientation = static_cast<int32_t>(random() % 4);
        // Half the rounds split the passes as streams do (ISO/IEC 15444-1, D.6: with bypass 10, then
        // 2 raw and 1 MQ; with termination on every pass 1 each), half arbitrarily.
        const bool streamLike = round % 2 == 0;
        const uint32_t segments = streamLike ? 1 + random() % 12 : 1 + random() % 4;
        for (uint32_t n = 0; n < segments; ++n) {
            J2kSegment segment;
            segment.passes = static_cast<int32_t>(random() % 12);
            if (streamLike)
                segment.passes = (style & kJ2kTerminateAll) != 0 ? 1
                                 : (style & kJ2kBypass) == 0    ? 109
                                 : n == 0                       ? 10
                                                                : 2 - static_cast<int32_t>((n + 1) % 2);
            segment.length = random() % 200;
            block.segments.push_back(segment);
            for (uint64_t b = 0; b < segment.length; ++b) {
                const uint32_t kind = random() % 8;
                block.data.push_back(kind == 0 ? 0xFF : static_cast<uint8_t>(random()));
            }
        }
        if (round % 7 == 0 && !block.data.empty()) block.data.pop_back();  // cut short
        std::vector<int32_t> want, got;
        const bool wantOk = literal.decode(block, orientation, style, want);
        const bool gotOk = decodeCodeBlock(coder, block, orientation, style, got);
        ASSERT_EQ(gotOk, wantOk) << "round " << round;
        if (wantOk) {
            ASSERT_EQ(got, want) << "round " << round << ", style " << style << ", orientation " << orientation
                                 << ", " << block.x1 << " x " << block.y1 << ", bit-planes " << block.bitPlanes;
            ++compared;
        }
    }
    EXPECT_GT(compared, 1000);
}

}  // namespace
}  // namespace velmora
