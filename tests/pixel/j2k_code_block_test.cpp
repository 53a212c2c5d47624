// The MQ decoder against an MQ encoder written from ISO/IEC 15444-1 C.2, and code-block
// decoding on segments made with it.
#include "pixel/j2k/j2k_code_block.h"

#include <gtest/gtest.h>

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
// the context states and the byte position match the literal decoder's at every step.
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
            mismatches += decoder.registers.at != bytes.data() + literal.pos;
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

}  // namespace
}  // namespace velmora
