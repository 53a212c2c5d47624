// The HT block decoder's pieces (ITU-T T.814 | ISO/IEC 15444-15): the VLC tables, the MEL and
// the stuffing bit readers, Scup bounds, CAP, and a whole stream made by OpenJPH.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

#include "pixel/codec/builtin_codecs.h"
#include "pixel/j2k/ht_bit_streams.h"
#include "pixel/j2k/ht_cleanup.h"
#include "pixel/j2k/ht_code_block.h"
#include "pixel/j2k/ht_mel.h"
#include "pixel/j2k/ht_unstuffed_bits.h"
#include "pixel/j2k/ht_vlc_tables.h"
#include "pixel/j2k/j2k_codestream.h"
#include "support/htj2k_stream.h"

namespace velmora::test {
namespace {

TEST(HtVlcTables, EveryWindowDecodesAndContextZeroNeverMeansAnEmptyQuad) {
    const HtVlcTables& tables = htVlcTables();
    for (const auto* table : {&tables.firstRow, &tables.otherRows}) {
        for (uint32_t context = 0; context < 8; ++context) {
            for (uint32_t window = 0; window < 128; ++window) {
                const HtVlcEntry& entry = (*table)[context * 128 + window];
                SCOPED_TRACE(testing::Message() << "context " << context << " window " << window);
                ASSERT_GE(entry.length, 1);
                ASSERT_LE(entry.length, 7);
                // e_1 lies inside e_k, e_k inside rho, and only u_off quads have an e_k.
                EXPECT_EQ(entry.e1 & ~entry.ek, 0);
                EXPECT_EQ(entry.ek & ~entry.rho, 0);
                if (entry.uOff == 0) EXPECT_EQ(entry.ek, 0);
                // An empty quad has no residual (the cleanup pass reads none for it).
                if (entry.rho == 0) EXPECT_EQ(entry.uOff, 0);
                // MEL has said the quad is significant before the VLC is read in context 0.
                if (context == 0) EXPECT_NE(entry.rho, 0);
            }
        }
    }
    // Two codewords of T.814 Table C.1 / C.2, read least significant bit first.
    EXPECT_EQ(tables.firstRow[1 * 128 + 0x00].rho, 0);  // context 1: "00", 2 bits
    EXPECT_EQ(tables.firstRow[1 * 128 + 0x00].length, 2);
    EXPECT_EQ(tables.otherRows[7 * 128 + 0x1C].rho, 0xF);  // context 7: 1C, 5 bits, e_k F, e_1 4
    EXPECT_EQ(tables.otherRows[7 * 128 + 0x1C].e1, 0x4);
}

TEST(HtMel, RunsAndStatesFollowTheMelExponents) {
    // State 0 (exponent 0): a 1 bit is a run of one 0 symbol; a 0 bit is a lone 1 symbol.
    // 1 -> "0", k 1; 1 -> "0", k 2; 1 -> "0", k 3; then k 3 has exponent 1: 0 1 -> run 1, "0 1".
    const std::vector<uint8_t> bytes = {0b11101000};
    HtMel mel;
    startMel(mel, bytes.data(), bytes.size());
    const std::vector<uint32_t> expected = {0, 0, 0, 0, 1};
    for (uint32_t symbol : expected) EXPECT_EQ(decodeMelSymbol(mel), symbol);
    EXPECT_EQ(mel.k, 2);
}

TEST(HtMel, StuffedBitAfterFFAndOnesPastTheEnd) {
    // FF then 7Fh: the 0 stuffed at the top of 7Fh is skipped, so the stream is all ones and
    // every symbol is 0 (runs growing with the state), also once the bytes are used up.
    const std::vector<uint8_t> bytes = {0xFF, 0x7F};
    HtMel mel;
    startMel(mel, bytes.data(), bytes.size());
    for (int i = 0; i < 200; ++i) ASSERT_EQ(decodeMelSymbol(mel), 0u);
    EXPECT_EQ(mel.k, 12);
}

TEST(HtMel, AnEndByteReadsAsTheLastOfTheBytes) {
    // The cleanup pass hands the MEL its bytes without the last one, which it gives apart (its
    // Scup bits masked): the symbols must be those of the whole run, FF and 7F included.
    const std::vector<std::vector<uint8_t>> runs = {{0x00, 0x12, 0xFF, 0x7F, 0x3F}, {0x5A}, {0xFF, 0xFF, 0x00}};
    for (const auto& bytes : runs) {
        HtMel whole, split;
        startMel(whole, bytes.data(), bytes.size());
        startMelWithEnd(split, bytes.data(), bytes.size() - 1, bytes.back());
        for (int i = 0; i < 100; ++i) ASSERT_EQ(decodeMelSymbol(whole), decodeMelSymbol(split)) << i;
    }
}

TEST(HtBitStreams, ForwardDropsTheTopBitAfterFFAndFillsPastTheEnd) {
    const std::vector<uint8_t> bytes = {0xFF, 0x01, 0x80};
    HtForwardBits s;
    startForward(s, bytes.data(), bytes.size(), 0x00);
    EXPECT_EQ(readForward(s, 8), 0xFFu);
    EXPECT_EQ(readForward(s, 7), 0x01u);  // the byte after FF gives 7 bits
    EXPECT_EQ(readForward(s, 8), 0x80u);
    EXPECT_EQ(readForward(s, 32), 0u);    // the fill
}

TEST(HtBitStreams, BackwardDropsTheTopBitOfA7FAfterALargeByte) {
    // Read from the end: 90h (8 bits), then FFh after 90h > 8Fh: 7 bits, then 12h after FFh.
    const std::vector<uint8_t> bytes = {0x12, 0xFF, 0x90};
    HtBackwardBits s;
    startBackward(s, bytes.data(), 2, 0);
    EXPECT_EQ(readBackward(s, 8), 0x90u);
    EXPECT_EQ(readBackward(s, 7), 0x7Fu);
    EXPECT_EQ(readBackward(s, 8), 0x12u);
    EXPECT_EQ(readBackward(s, 16), 0u);  // below the first byte: zeros
}

TEST(HtBitStreams, LongStreamsGiveTheBitsOfTheirBytesOneByOne) {
    // Streams long enough for the readers to take several bytes at once, with FF and 7F sparse
    // enough that runs of eight bytes without them are common, and at every distance from each
    // other: the bits must be those of a byte-by-byte reading, whatever the widths of the reads.
    std::vector<uint8_t> bytes(2000);
    uint32_t state = 99;
    for (uint8_t& byte : bytes) {
        state = state * 1103515245u + 12345u;
        const uint32_t pick = (state >> 16) % 32;
        byte = pick == 0 ? 0xFF : pick == 1 ? 0x7F : static_cast<uint8_t>((state >> 8) & 0xFE);
    }
    // Byte by byte, least significant bit first: after FF only 7 bits (forward); a byte with its
    // low 7 bits set after one above 8F gives 7 (backward); then the fill.
    std::vector<uint8_t> forward, backward;
    bool afterFF = false;
    for (uint8_t byte : bytes) {
        for (int b = 0; b < (afterFF ? 7 : 8); ++b) forward.push_back((byte >> b) & 1);
        afterFF = byte == 0xFF;
    }
    uint8_t last = 0xFF;
    for (size_t i = bytes.size(); i-- > 0;) {
        const bool stuffed = last > 0x8F && (bytes[i] & 0x7F) == 0x7F;
        for (int b = 0; b < (stuffed ? 7 : 8); ++b) backward.push_back((bytes[i] >> b) & 1);
        last = bytes[i];
    }
    for (int width : {1, 3, 7, 13, 32}) {
        SCOPED_TRACE(width);
        HtForwardBits f;
        startForward(f, bytes.data(), bytes.size(), 0xFF);
        HtBackwardBits r;
        startBackward(r, bytes.data(), static_cast<int64_t>(bytes.size()) - 1, 0);
        for (size_t at = 0; at < forward.size() + 64; at += static_cast<size_t>(width)) {
            const uint32_t got = readForward(f, width);
            for (int b = 0; b < width; ++b) {
                const size_t k = at + static_cast<size_t>(b);
                ASSERT_EQ((got >> b) & 1, k < forward.size() ? forward[k] : 1u) << k;
            }
        }
        for (size_t at = 0; at < backward.size() + 64; at += static_cast<size_t>(width)) {
            const uint32_t got = readBackward(r, width);
            for (int b = 0; b < width; ++b) {
                const size_t k = at + static_cast<size_t>(b);
                ASSERT_EQ((got >> b) & 1, k < backward.size() ? backward[k] : 0u) << k;
            }
        }
    }
}

TEST(HtUnstuffedBits, EqualTheBitsOfTheStreamReaders) {
    // The unstuffed copies must hold, at every position, the bits the stream readers deliver, and
    // their fill after the end, over streams dense in FF and 7F and of every length near the
    // readers' eight-byte steps.
    uint32_t state = 7;
    for (size_t length : {0, 1, 7, 8, 9, 15, 16, 17, 63, 64, 65, 300, 1001}) {
        for (int mix = 0; mix < 3; ++mix) {
            std::vector<uint8_t> bytes(length);
            for (uint8_t& byte : bytes) {
                state = state * 1103515245u + 12345u;
                const uint32_t pick = (state >> 16) % (mix == 0 ? 4 : mix == 1 ? 16 : 256);
                byte = pick == 0 ? 0xFF : pick == 1 ? 0x7F : pick == 2 ? 0x90 : static_cast<uint8_t>(state >> 8);
            }
            SCOPED_TRACE(testing::Message() << "length " << length << " mix " << mix);
            HtUnstuffedBits forward, backward;
            unstuffForward(forward, bytes.data(), bytes.size());
            // The backward stream as the cleanup pass starts it: a few bits of a first byte.
            unstuffBackward(backward, bytes.data(), static_cast<int64_t>(length) - 1, 0x5, 3, 0x9F);
            HtForwardBits f;
            startForward(f, bytes.data(), bytes.size(), 0xFF);
            HtBackwardBits r;
            startBackward(r, bytes.data(), static_cast<int64_t>(length) - 1, 0);
            r.last = 0x9F;
            r.window = 0x5;
            r.bits = 3;
            const uint64_t bitsToCheck = 8 * length + 200;
            for (uint64_t at = 0; at < bitsToCheck; at += 13) {
                ASSERT_EQ(peekUnstuffed(forward, at) & 0x1FFF, readForward(f, 13)) << at;
                ASSERT_EQ(peekUnstuffed(backward, at) & 0x1FFF, readBackward(r, 13)) << at;
            }
            // The reads ahead give the same bits as the direct ones up to 64 bits on.
            for (uint64_t at = 0; at + 64 < bitsToCheck; at += 5) {
                const HtBitsAhead ahead = loadAhead(backward, at);
                for (uint64_t later : {at, at + 1, at + 38, at + 56}) {
                    ASSERT_EQ(bitsAt(ahead, later) & 0xFFFFFFFFFFFFFFu, peekUnstuffed(backward, later) & 0xFFFFFFFFFFFFFFu)
                        << at << " " << later;
                }
            }
        }
    }
}

TEST(HtCleanup, SegmentLengthsOutsideTheirBoundsAreRefused) {
    HtCleanupScratch scratch;
    std::vector<int32_t> samples;
    struct Case {
        std::vector<uint8_t> segment;
        bool ok;
    };
    auto withScup = [](size_t length, uint32_t scup) {
        std::vector<uint8_t> s(length, 0);
        s[length - 1] = static_cast<uint8_t>(scup >> 4);
        s[length - 2] = static_cast<uint8_t>(scup & 0x0F);
        return s;
    };
    const Case cases[] = {
        {{}, false},
        {{0x00}, false},
        {withScup(2, 1), false},            // Scup below 2
        {withScup(10, 11), false},          // Scup beyond Lcup
        {withScup(5000, 4080), false},      // Scup above 4079
        {withScup(2, 2), true},             // all MEL/VLC, nothing significant is needed
        {withScup(5000, 4079), true},
        {withScup(300, 300), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.segment.size());
        EXPECT_EQ(decodeHtCleanup(c.segment.data(), c.segment.size(), 16, 16, 0, scratch, samples), c.ok);
    }
}

TEST(HtCleanup, StreamsThatRunOutOrClaimHugeMagnitudesEndCleanly) {
    HtCleanupScratch scratch;
    std::vector<int32_t> samples;
    // Zero MEL bytes say "significant" for every quad without significant neighbours; the VLC
    // and MagSgn run dry at once and read their fill from then on.
    std::vector<uint8_t> zeros(8, 0);
    zeros[6] = 0x08;  // Scup 8: everything is MEL and VLC
    EXPECT_TRUE(decodeHtCleanup(zeros.data(), zeros.size(), 1024, 4, 0, scratch, samples));
    EXPECT_EQ(samples.size(), 1024u * 4u);
    // Noise: whatever it decodes to, it stays inside its bytes (run under the sanitizers); an
    // exponent bound of 1 (plane 29: magnitude 1 at most) is broken by its residuals.
    std::vector<uint8_t> noise(400);
    uint32_t state = 12345;
    for (uint8_t& byte : noise) {
        state = state * 1103515245u + 12345u;
        byte = static_cast<uint8_t>(state >> 16);
    }
    noise[399] = 0x0C;
    noise[398] = 0x08;  // Scup C8h
    (void)decodeHtCleanup(noise.data(), noise.size(), 32, 32, 0, scratch, samples);
    EXPECT_FALSE(decodeHtCleanup(noise.data(), noise.size(), 32, 32, 29, scratch, samples));
}

TEST(HtCleanup, PortableAndFastestPathsGiveTheSameResults) {
    // Segments of every kind of byte mix, shape and plane: both paths must agree on success and,
    // when they succeed, on every sample (the fastest path differs on processors with BMI2).
    struct Mix {
        const char* name;
        uint32_t ffEvery;    // an FF byte one time in this many (0: never)
        uint32_t zeroEvery;  // a 00 byte one time in this many
    };
    const Mix mixes[] = {{"noise", 0, 0}, {"stuffed", 4, 0}, {"sparse", 0, 2}, {"dense ones", 2, 0}, {"mixed", 8, 4}};
    uint64_t state = 0x9E3779B97F4A7C15u;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    HtCleanupScratch scratch;
    std::vector<int32_t> fastest, portable;
    int decoded = 0;
    for (const Mix& mix : mixes) {
        SCOPED_TRACE(mix.name);
        for (int round = 0; round < 400; ++round) {
            const auto width = static_cast<int32_t>(1 + next() % 64), height = static_cast<int32_t>(1 + next() % 64);
            const auto plane = static_cast<int32_t>(round % 4 == 0 ? next() % 30 : next() % 3);
            std::vector<uint8_t> segment(2 + next() % 3000);
            for (uint8_t& byte : segment) {
                const uint64_t r = next();
                byte = mix.ffEvery != 0 && r % mix.ffEvery == 0     ? 0xFF
                       : mix.zeroEvery != 0 && r % mix.zeroEvery == 0 ? 0x00
                                                                      : static_cast<uint8_t>(r >> 32);
            }
            const uint64_t scup = std::min<uint64_t>(segment.size(), 2 + next() % (round % 2 == 0 ? 60 : 4078));
            segment[segment.size() - 1] = static_cast<uint8_t>(scup >> 4);
            segment[segment.size() - 2] = static_cast<uint8_t>((segment[segment.size() - 2] & 0xF0) | (scup & 0x0F));
            SCOPED_TRACE(testing::Message() << width << "x" << height << " plane " << plane << " round " << round);
            const bool a = decodeHtCleanupWith(HtCleanupPath::fastest, segment.data(), segment.size(), width, height,
                                               plane, scratch, fastest);
            const bool b = decodeHtCleanupWith(HtCleanupPath::portable, segment.data(), segment.size(), width, height,
                                               plane, scratch, portable);
            ASSERT_EQ(a, b);
            if (a) {
                ++decoded;
                ASSERT_EQ(fastest, portable);
            }
        }
    }
    EXPECT_GT(decoded, 500);  // most segments decode, so the samples are compared
}

// A 4 x 4 block of 3 bit-planes whose cleanup segment is zeros (Scup 8): MEL says "significant",
// the VLC gives one sample in two of the quads, and MagSgn, already dry, gives it magnitude 1 and
// a minus sign. `after` follows the cleanup segment.
J2kCodeBlock zeroCleanupBlock(std::initializer_list<uint8_t> after = {}) {
    J2kCodeBlock block;
    block.x1 = 4;
    block.y1 = 4;
    block.bitPlanes = 3;
    block.data.assign(8, 0);
    block.data[6] = 0x08;
    block.data.insert(block.data.end(), after);
    return block;
}

TEST(HtCodeBlock, PlaceholderPassesMoveTheCleanupPlaneDown) {
    J2kCodeBlock block = zeroCleanupBlock();
    HtBlockCoder coder;
    std::vector<int32_t> plain, placeholders;
    block.segments = {{1, 1, 8}};
    ASSERT_TRUE(decodeHtCodeBlock(coder, block, 0, plain));
    block.segments = {{4, 4, 8}};
    ASSERT_TRUE(decodeHtCodeBlock(coder, block, 0, placeholders));
    ASSERT_EQ(plain.size(), 16u);
    EXPECT_EQ(plain[4], -(3 << 2));  // (2 * 1 + 1) << plane 2, negative
    for (size_t i = 0; i < plain.size(); ++i) EXPECT_EQ(plain[i], 2 * placeholders[i]) << i;
    // Three sets of placeholders leave no plane for the cleanup; lengths beyond the bytes fail.
    block.segments = {{10, 10, 8}};
    EXPECT_FALSE(decodeHtCodeBlock(coder, block, 0, plain));
    block.segments = {{1, 1, 11}};
    EXPECT_FALSE(decodeHtCodeBlock(coder, block, 0, plain));
}

// The cleanup above leaves A = (row 1, column 0) and B = (2, 2) at -12 (plane 2); the refinement
// segment 01 08 02 codes plane 1. SigProp, columns top down: (0,0) reads 1 (A is below it), then
// ten 0 bits for the other samples next to A, (0,0) or B; then the sign of (0,0), bit 11: 1.
// MagRef, backward from the last byte 02: A reads 0 (a step of 2 down), B reads 1 (2 up).
TEST(HtCodeBlock, SigPropAndMagRefRefineThePlaneBelow) {
    J2kCodeBlock block = zeroCleanupBlock({0x01, 0x08, 0x02});
    HtBlockCoder coder;
    struct Case {
        const char* name;
        std::vector<J2kSegment> segments;
        std::vector<int32_t> expected;
    };
    const std::vector<Case> cases = {
        {"SigProp and MagRef", {{1, 1, 8}, {2, 2, 3}}, {-6, 0, 0, 0, -10, 0, 0, 0, 0, 0, -14, 0, 0, 0, 0, 0}},
        {"SigProp alone", {{1, 1, 8}, {1, 2, 3}}, {-6, 0, 0, 0, -12, 0, 0, 0, 0, 0, -12, 0, 0, 0, 0, 0}},
        {"an empty refinement segment", {{1, 1, 8}, {2, 2, 0}}, {0, 0, 0, 0, -10, 0, 0, 0, 0, 0, -10, 0, 0, 0, 0, 0}},
        {"a refinement segment beyond the bytes is left out",
         {{1, 1, 8}, {2, 2, 4}},
         {0, 0, 0, 0, -12, 0, 0, 0, 0, 0, -12, 0, 0, 0, 0, 0}},
        {"no plane below the cleanup's", {{7, 7, 8}, {2, 2, 3}}, {0, 0, 0, 0, -3, 0, 0, 0, 0, 0, -3, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        block.segments = c.segments;
        std::vector<int32_t> out;
        ASSERT_TRUE(decodeHtCodeBlock(coder, block, 0, out));
        EXPECT_EQ(out, c.expected);
    }
}

TEST(HtCodestream, CapAndRsizAnnounceHt) {
    J2kCodestream codestream;
    ASSERT_TRUE(parseJ2kCodestream(codestream, kOpenJphStream.data(), kOpenJphStream.size()));
    EXPECT_EQ(codestream.capabilities, 0x4000);
    EXPECT_TRUE(codestream.hasHtCapabilities);
    EXPECT_EQ(codestream.htCapabilities, 7);
    EXPECT_EQ(codestream.mainParams.defaultCodingStyle.codeBlockStyle, 0x40);

    // A CAP whose length does not match its Pcap, and the mixed-coder bit without the HT bit,
    // are refused.
    std::vector<uint8_t> badCap = kOpenJphStream;
    badCap[50] = 0x03;  // Pcap with a second Part announced, no Ccap for it
    EXPECT_FALSE(parseJ2kCodestream(codestream, badCap.data(), badCap.size()));
    std::vector<uint8_t> mixed = kOpenJphStream;
    mixed[67] = 0x80;  // SPcod code-block style
    J2kCodestream again;
    EXPECT_FALSE(parseJ2kCodestream(again, mixed.data(), mixed.size()));
    mixed[67] = 0xC0;
    EXPECT_TRUE(parseJ2kCodestream(again, mixed.data(), mixed.size()));
}

TEST(HtDecode, OpenJphStreamEqualsItsSource) {
    std::vector<uint8_t> output;
    ASSERT_TRUE(decodeJpeg2000(kOpenJphStream.data(), kOpenJphStream.size(), 16, 6, 7, 1, output));
    ASSERT_EQ(output.size(), kOpenJphSource.size() * 2);
    for (size_t i = 0; i < kOpenJphSource.size(); ++i) {
        EXPECT_EQ(output[2 * i] | (output[2 * i + 1] << 8), kOpenJphSource[i]) << i;
    }
}

TEST(HtDecode, ReducedResolutionEqualsOpenJphsSkippedResolution) {
    std::vector<uint8_t> output;
    int32_t rows = 0, columns = 0;
    ASSERT_TRUE(decodeJpeg2000Reduced(kOpenJphStream.data(), kOpenJphStream.size(), 16, 6, 7, 1, 1, output, rows,
                                      columns));
    ASSERT_EQ(rows, 3);
    ASSERT_EQ(columns, 4);
    ASSERT_EQ(output.size(), kOpenJphHalfSize.size() * 2);
    for (size_t i = 0; i < kOpenJphHalfSize.size(); ++i) {
        EXPECT_EQ(output[2 * i] | (output[2 * i + 1] << 8), kOpenJphHalfSize[i]) << i;
    }
    // The stream has one decomposition level: two cannot be left out.
    EXPECT_FALSE(decodeJpeg2000Reduced(kOpenJphStream.data(), kOpenJphStream.size(), 16, 6, 7, 1, 2, output, rows,
                                       columns));
}

TEST(HtDecode, DamagedStreamsFailOrDecodeWithoutReadingPastTheirBytes) {
    // Every truncation and a flip of every byte: the decoder reads only what it was given
    // (checked under the sanitizers), whatever it makes of the rest.
    std::vector<uint8_t> output;
    for (size_t cut = 0; cut < kOpenJphStream.size(); ++cut) {
        const std::vector<uint8_t> head(kOpenJphStream.begin(), kOpenJphStream.begin() + static_cast<std::ptrdiff_t>(cut));
        (void)decodeJpeg2000(head.data(), head.size(), 16, 6, 7, 1, output);
    }
    for (size_t at = 0; at < kOpenJphStream.size(); ++at) {
        for (uint8_t mask : {0x01, 0x10, 0xFF}) {
            std::vector<uint8_t> damaged = kOpenJphStream;
            damaged[at] ^= mask;
            if (decodeJpeg2000(damaged.data(), damaged.size(), 16, 6, 7, 1, output)) {
                EXPECT_EQ(output.size(), kOpenJphSource.size() * 2);
            }
        }
    }
}

}  // namespace
}  // namespace velmora::test
