// Packet headers and bodies, tag trees and progression orders on hand-made tile data.
#include "pixel/j2k/j2k_packets.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "pixel/j2k/j2k_tag_tree.h"
#include "pixel/j2k/j2k_tile.h"

namespace velmora {
namespace {

// Header bits, most significant first, with a stuffed 0 after every FF byte.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int freeBits = 0;
    void bit(int value) {
        if (freeBits == 0) {
            const bool afterFf = !bytes.empty() && bytes.back() == 0xFF;
            bytes.push_back(0);
            freeBits = afterFf ? 7 : 8;
        }
        --freeBits;
        if (value != 0) bytes.back() = static_cast<uint8_t>(bytes.back() | (1 << freeBits));
    }
    void bits(const std::string& text) {
        for (char c : text) bit(c - '0');
    }
};

struct TileFixture {
    J2kCodestream codestream;
    J2kCodingParams params;
    std::vector<uint8_t> data;
    std::vector<J2kTileComponent> components;
    J2kTileRect rect;
};

TileFixture makeTile(int32_t width, int32_t height, int32_t codeBlockExp, int32_t style, int32_t flags, int32_t layers,
                     std::vector<uint8_t> data, int32_t levels = 0, int32_t componentCount = 1) {
    TileFixture f;
    f.codestream.componentCount = componentCount;
    f.codestream.imageX1 = width;
    f.codestream.imageY1 = height;
    J2kCodingParams& p = f.params;
    p.layers = layers;
    p.codingStyleFlags = flags;
    p.defaultCodingStyle.decompositionLevels = levels;
    p.defaultCodingStyle.codeBlockWidthExp = codeBlockExp;
    p.defaultCodingStyle.codeBlockHeightExp = codeBlockExp;
    p.defaultCodingStyle.codeBlockStyle = style;
    p.defaultQuantization.guardBits = 2;
    p.defaultQuantization.stepCount = 3 * levels + 1;
    for (int32_t i = 0; i < p.defaultQuantization.stepCount; ++i) p.defaultQuantization.exponents[i] = 8;  // Mb 9
    f.data = std::move(data);
    f.rect = {0, 0, width, height};
    EXPECT_TRUE(buildJ2kTileStructure(f.codestream, p, f.rect, 1 << 20, f.components));
    return f;
}

J2kCodeBlock& block(TileFixture& f, int32_t j) { return f.components[0].resolutions[0].bands[0].precincts[0].codeBlocks[j]; }

bool read(TileFixture& f) { return readPackets(f.params, {f.data.data(), f.data.size()}, f.components, f.rect, 0); }

TEST(J2kTagTree, BuildsLevelsFromTheLeaves) {
    const std::vector<TagTreeNode> tree = buildTagTree(3, 2);
    // 3 x 2 leaves, then 2 x 1, then the root.
    ASSERT_EQ(tree.size(), 9u);
    EXPECT_EQ(tree[0].parent, 6);
    EXPECT_EQ(tree[2].parent, 7);
    EXPECT_EQ(tree[5].parent, 7);
    EXPECT_EQ(tree[6].parent, 8);
    EXPECT_EQ(tree[8].parent, -1);
    EXPECT_EQ(tree[0].value, 999);
    const std::vector<TagTreeNode> single = buildTagTree(1, 1);
    ASSERT_EQ(single.size(), 1u);
    EXPECT_EQ(single[0].parent, -1);
}

TEST(J2kTagTree, DecodesValuesUpToTheThreshold) {
    struct Case {
        std::string bits;
        int32_t threshold;
        int32_t value;  // 999: not yet known
    };
    // One node: each 0 raises the bound, a 1 fixes the value; the threshold stops the reading.
    const Case cases[] = {{"1", 1, 0}, {"01", 3, 1}, {"001", 3, 2}, {"000", 3, 999}, {"0001", 9, 3}};
    for (const Case& c : cases) {
        BitWriter w;
        w.bits(c.bits);
        J2kHeaderBits bits{w.bytes.data(), w.bytes.size(), 0, 0, 0, false};
        std::vector<TagTreeNode> tree = buildTagTree(1, 1);
        decodeTagTree(tree, 0, c.threshold, bits);
        EXPECT_EQ(tree[0].value, c.value) << c.bits;
    }
    // Two leaves share their root: the root's value is read once.
    BitWriter w;
    w.bits("01" "1" "01");  // root 1, leaf 0 = 1, leaf 1 = 2
    J2kHeaderBits bits{w.bytes.data(), w.bytes.size(), 0, 0, 0, false};
    std::vector<TagTreeNode> tree = buildTagTree(2, 1);
    decodeTagTree(tree, 0, 5, bits);
    decodeTagTree(tree, 1, 5, bits);
    EXPECT_EQ(tree[2].value, 1);
    EXPECT_EQ(tree[0].value, 1);
    EXPECT_EQ(tree[1].value, 2);
}

TEST(J2kPackets, ReadsAHeaderAndItsBody) {
    // 8 x 8 tile, 4 x 4 code-blocks: one precinct of 2 x 2 blocks; block 0 gets one pass of 5 bytes.
    BitWriter w;
    w.bits("1" "11" "11" "0" "0" "101" "0" "0" "0");
    std::vector<uint8_t> data = w.bytes;
    data.insert(data.end(), {1, 2, 3, 4, 5, 9});
    TileFixture f = makeTile(8, 8, 2, 0, 0, 1, data);
    ASSERT_TRUE(read(f));
    const J2kCodeBlock& b = block(f, 0);
    EXPECT_TRUE(b.included);
    EXPECT_EQ(b.bitPlanes, 9);
    EXPECT_EQ(b.passCount, 1);
    ASSERT_EQ(b.segments.size(), 1u);
    EXPECT_EQ(b.segments[0].passes, 1);
    EXPECT_EQ(b.segments[0].maxPasses, 109);
    EXPECT_EQ(b.segments[0].length, 5u);
    EXPECT_EQ(b.data, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    for (int j = 1; j < 4; ++j) EXPECT_FALSE(block(f, j).included);
}

TEST(J2kPackets, EmptyPacketsSopAndEph) {
    // With EPH: 00 then FF 92; with SOP allowed, a packet without its SOP is read where it is.
    TileFixture f = makeTile(4, 4, 2, 0, 2 | 4, 2, {0x00, 0xFF, 0x92, 0xFF, 0x91, 0x00, 0x04, 0x00, 0x01, 0x00});
    ASSERT_TRUE(read(f));
    EXPECT_FALSE(block(f, 0).included);
    // A SOP marker taking the last bytes of the data breaks the packet.
    TileFixture g = makeTile(4, 4, 2, 0, 2, 1, {0xFF, 0x91, 0x00, 0x04, 0x00, 0x00});
    EXPECT_FALSE(read(g));
}

TEST(J2kPackets, AHeaderEndingInFfSkipsOneByte) {
    // One block: included, 1 pass, Lblock raised by 8, an 11-bit length of 2047; the header's
    // last byte is FF, so the byte after it is skipped before the body.
    BitWriter w;
    w.bits("1" "1" "1" "0" "11111111" "0" "11111111111");
    ASSERT_EQ(w.bytes, (std::vector<uint8_t>{0xEF, 0xF7, 0xFF}));
    std::vector<uint8_t> data = w.bytes;
    data.push_back(0x00);
    data.insert(data.end(), 2047, 0xAB);
    TileFixture f = makeTile(4, 4, 2, 0, 0, 1, data);
    ASSERT_TRUE(read(f));
    EXPECT_EQ(block(f, 0).lblock, 11);
    ASSERT_EQ(block(f, 0).data.size(), 2047u);
    EXPECT_EQ(block(f, 0).data[0], 0xAB);
}

TEST(J2kPackets, SegmentsOfTheCodeBlockStyles) {
    struct Case {
        int32_t style;
        std::string header;
        std::vector<int32_t> passes;
    };
    const Case cases[] = {
        // bypass alone: 15 passes in segments of 10, 2, 1, 2 with lengths of 6, 4, 3, 4 bits.
        {1, "1" "1" "1" "1111" "01001" "0" "000001" "0001" "001" "0001", {10, 2, 1, 2}},
        // bypass and termination on each pass: one pass per segment.
        {5, "1" "1" "1" "1100" "0" "001" "001" "001", {1, 1, 1}},
        // no option: one segment takes all.
        {0, "1" "1" "1" "1100" "0" "0010", {3}},
        // HT (ISO/IEC 15444-15, B.3): the cleanup pass alone (3 length bits), then the SigProp
        // and MagRef passes in a segment of their own (4 bits).
        {0x40, "1" "1" "1" "0" "0" "101", {1}},
        {0x40, "1" "1" "1" "1100" "0" "011" "0010", {1, 2}},
        // Three placeholder passes join the cleanup segment: 4 passes, 3 + 2 length bits.
        {0x40, "1" "1" "1" "1111" "00000" "0" "00100" "0001", {4, 2}},
    };
    for (const Case& c : cases) {
        BitWriter w;
        w.bits(c.header);
        std::vector<uint8_t> data = w.bytes;
        data.insert(data.end(), 8, 0x11);
        TileFixture f = makeTile(4, 4, 2, c.style, 0, 1, data);
        ASSERT_TRUE(read(f)) << c.header;
        const J2kCodeBlock& b = block(f, 0);
        ASSERT_EQ(b.segments.size(), c.passes.size()) << c.header;
        uint64_t total = 0;
        for (size_t i = 0; i < c.passes.size(); ++i) {
            EXPECT_EQ(b.segments[i].passes, c.passes[i]) << c.header;
            total += b.segments[i].length;
        }
        EXPECT_EQ(b.data.size(), total);
    }
}

// Which coder an HT or mixed-coder block takes, and its segments, from its first packets.
TEST(J2kPackets, HtOpeningsAndMixedCoders) {
    struct Case {
        const char* name;
        int32_t style;
        std::vector<std::string> packets;  // one header per layer; the body bytes are 0x11
        bool ok;
        bool partOne;
        std::vector<std::array<int32_t, 3>> segments;  // passes, most passes, length
    };
    const Case cases[] = {
        {"HT cleanup in Lblock bits", 0x40, {"1" "1" "1" "0" "0" "101"}, true, false, {{1, 1, 5}}},
        {"mixed, Lblock 3: Part 1 whatever the top bit", 0xC0, {"1" "1" "1" "0" "0" "011"}, true, true, {{1, 109, 3}}},
        {"mixed, Lblock 4, top bit 0: HT", 0xC0, {"1" "1" "1" "0" "10" "0101"}, true, false, {{1, 1, 5}}},
        {"mixed, Lblock 4, top bit 1: Part 1", 0xC0, {"1" "1" "1" "0" "10" "1101"}, true, true, {{1, 109, 13}}},
        {"mixed, a length of 1 cannot open HT", 0xC0, {"1" "1" "1" "0" "10" "0001"}, true, true, {{1, 109, 1}}},
        // Two passes: the cleanup's 4 bits, then one more for Part 1's floor(log2 2).
        {"mixed, 2 passes as HT", 0xC0, {"1" "1" "1" "10" "10" "0101" "0011"}, true, false, {{1, 1, 5}, {1, 2, 3}}},
        {"mixed, 2 passes as Part 1", 0xC0, {"1" "1" "1" "10" "10" "1010" "1"}, true, true, {{2, 109, 21}}},
        {"mixed, Part 1 under termination on each pass", 0xC4, {"1" "1" "1" "10" "0" "101" "0"}, false, true, {}},
        // Three placeholder passes (no bytes) in layer 0; the cleanup in layer 1 is their fourth.
        {"HT placeholders, then the cleanup", 0x40, {"1" "1" "1" "1100" "0" "000" "0", "1" "1" "0" "0" "101"}, true,
         false, {{4, 4, 5}}},
        {"HT placeholders with bytes are broken", 0x40, {"1" "1" "1" "1100" "0" "000" "1"}, false, false, {}},
        {"mixed, bytes where HT has placeholders: Part 1", 0xC0, {"1" "1" "1" "1100" "0" "000" "1"}, true, true,
         {{3, 109, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> data;
        for (const std::string& header : c.packets) {
            BitWriter w;
            w.bits(header);
            data.insert(data.end(), w.bytes.begin(), w.bytes.end());
        }
        data.insert(data.end(), 32, 0x11);
        TileFixture f = makeTile(4, 4, 2, c.style, 0, static_cast<int32_t>(c.packets.size()), data);
        ASSERT_EQ(read(f), c.ok);
        if (!c.ok) continue;
        const J2kCodeBlock& b = block(f, 0);
        EXPECT_EQ(b.partOneCoded, c.partOne);
        EXPECT_EQ(b.htCleanupFound, !c.partOne);
        std::vector<std::array<int32_t, 3>> segments;
        for (const J2kSegment& s : b.segments)
            segments.push_back({s.passes, s.maxPasses, static_cast<int32_t>(s.length)});
        EXPECT_EQ(segments, c.segments);
    }
}

TEST(J2kPackets, InclusionInALaterLayer) {
    // Layers 0 and 1 leave the block out; layer 2 includes it; layer 3 reads one inclusion bit.
    BitWriter l0, l1, l2, l3;
    l0.bits("1" "0");
    l1.bits("1" "0");
    l2.bits("1" "1" "1" "0" "0" "001");
    l3.bits("1" "0");
    std::vector<uint8_t> data = l0.bytes;
    data.insert(data.end(), l1.bytes.begin(), l1.bytes.end());
    data.insert(data.end(), l2.bytes.begin(), l2.bytes.end());
    data.push_back(0x77);
    data.insert(data.end(), l3.bytes.begin(), l3.bytes.end());
    TileFixture f = makeTile(4, 4, 2, 0, 0, 4, data);
    ASSERT_TRUE(read(f));
    EXPECT_TRUE(block(f, 0).included);
    EXPECT_EQ(block(f, 0).passCount, 1);
    EXPECT_EQ(block(f, 0).data, (std::vector<uint8_t>{0x77}));
}

TEST(J2kPackets, TruncatedData) {
    // Cut inside a header: the packet is broken.
    TileFixture header = makeTile(8, 8, 2, 0, 0, 1, {0xF9});
    EXPECT_FALSE(read(header));
    // Cut inside the body: the block keeps what arrived, its segment claims more.
    BitWriter w;
    w.bits("1" "11" "11" "0" "0" "101" "0" "0" "0");
    std::vector<uint8_t> data = w.bytes;
    data.insert(data.end(), {1, 2});
    TileFixture body = makeTile(8, 8, 2, 0, 0, 1, data);
    ASSERT_TRUE(read(body));
    EXPECT_EQ(block(body, 0).segments[0].length, 5u);
    EXPECT_EQ(block(body, 0).data, (std::vector<uint8_t>{1, 2}));
    // Data that ends between packets: the rest are absent.
    TileFixture between = makeTile(8, 8, 2, 0, 0, 3, {0x00});
    EXPECT_TRUE(read(between));
    // Too many zero bit-planes: 64 zero bits never reveal the value.
    TileFixture zeros = makeTile(4, 4, 2, 0, 0, 1, {0xC0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_FALSE(read(zeros));
}

TEST(J2kPacketSequence, ProgressionOrders) {
    TileFixture f = makeTile(16, 16, 2, 0, 0, 2, {}, 1, 2);
    auto sequence = [&](int32_t order) {
        f.params.progressionOrder = order;
        std::string text;
        for (const J2kPacket& p : buildPacketSequence(f.params, f.components, f.rect, 1))
            text += std::to_string(p.layer) + std::to_string(p.resolution) + std::to_string(p.component) + " ";
        return text;
    };
    EXPECT_EQ(sequence(0), "000 001 010 011 100 101 110 111 ");
    EXPECT_EQ(sequence(1), "000 001 100 101 010 011 110 111 ");
    EXPECT_EQ(sequence(2), "000 100 001 101 010 110 011 111 ");
    EXPECT_EQ(sequence(3), "000 100 010 110 001 101 011 111 ");
    EXPECT_EQ(sequence(4), "000 100 010 110 001 101 011 111 ");
    EXPECT_EQ(sequence(255), sequence(4));
    f.params.layers = 0;
    EXPECT_TRUE(buildPacketSequence(f.params, f.components, f.rect, 1).empty());
}

// Progression order changes: each packet comes once, in layer order, under the first change that
// reaches it; ranges past the tile are cut to it.
TEST(J2kPacketSequence, ProgressionOrderChanges) {
    TileFixture f = makeTile(16, 16, 2, 0, 0, 2, {}, 1, 2);
    struct Case {
        const char* name;
        std::vector<J2kProgressionChange> changes;  // resolution start, component start, layer end,
                                                    // resolution end, component end, order
        std::string expected;                       // layer, resolution, component of each packet
    };
    const Case cases[] = {
        {"one change over the whole tile", {{0, 0, 2, 2, 2, 1}}, "000 001 100 101 010 011 110 111 "},
        {"resolution 0 first, then the rest layer by layer",
         {{0, 0, 2, 1, 2, 4}, {1, 0, 2, 2, 2, 0}},
         "000 100 001 101 010 011 110 111 "},
        {"component 1's first layer, then everything in LRCP",
         {{0, 1, 1, 2, 2, 0}, {0, 0, 2, 33, 256, 0}},
         "001 011 000 010 100 101 110 111 "},
        {"packets already given are not given again", {{0, 0, 1, 2, 2, 0}, {0, 0, 2, 2, 2, 2}},
         "000 001 010 011 100 101 110 111 "},
        {"changes that leave packets out", {{1, 0, 1, 2, 1, 0}}, "010 "},
        {"empty ranges", {{2, 0, 2, 1, 2, 0}, {0, 2, 2, 2, 1, 0}, {0, 0, 0, 2, 2, 0}}, ""},
    };
    for (const Case& c : cases) {
        f.params.progressionChanges = c.changes;
        std::string text;
        for (const J2kPacket& p : buildPacketSequence(f.params, f.components, f.rect, 1))
            text += std::to_string(p.layer) + std::to_string(p.resolution) + std::to_string(p.component) + " ";
        EXPECT_EQ(text, c.expected) << c.name;
    }
}

}  // namespace
}  // namespace velmora
