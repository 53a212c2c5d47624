// Palette colour tables: segmented data expansion (discrete, linear, indirect), damaged segments,
// and each colour's own descriptor.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "pixel/frame/frame_extraction.h"
#include "pixel/image/palette_tables.h"
#include "tests/pixel/pixel_fixtures.h"

namespace velmora::test {
namespace {

std::vector<uint8_t> wordBytes(const std::vector<uint16_t>& words, bool bigEndian = false) {
    Bytes b;
    b.bigEndian = bigEndian;
    for (uint16_t w : words) b.u16(w);
    return b.data;
}

std::vector<uint16_t> expandWords(const std::vector<uint16_t>& words, uint32_t entryCount, bool bigEndian = false) {
    const std::vector<uint8_t> bytes = wordBytes(words, bigEndian);
    std::vector<uint16_t> entries;
    expandSegmentedTable(bytes.data(), bytes.size(), SegmentTokens::words, bigEndian, entryCount, entries);
    return entries;
}

TEST(SegmentedPalette, SegmentKinds) {
    struct Case {
        const char* name;
        std::vector<uint16_t> words;
        uint32_t entryCount;
        std::vector<uint16_t> expected;
    };
    const std::vector<Case> cases = {
        {"discrete", {0, 3, 10, 20, 5}, 3, {10, 20, 5}},
        // From 0 to 300 in 3 steps: 100, 200, 300.
        {"linear up", {0, 1, 0, 1, 3, 300}, 4, {0, 100, 200, 300}},
        // 1000 down to 0 in 7 steps: 1000 - 1000 k / 7 rounded to nearest.
        {"linear down, rounded", {0, 1, 1000, 1, 7, 0}, 8, {1000, 857, 714, 571, 429, 286, 143, 0}},
        {"linear flat", {0, 1, 42, 1, 3, 42}, 4, {42, 42, 42, 42}},
        // Ties go to the even neighbour: 0 to 1 in 2 steps gives 0.5 -> 0, then 1.
        {"linear tie", {0, 1, 0, 1, 2, 1}, 3, {0, 0, 1}},
        // Indirect: the two segments at word 0 again (discrete 7, linear to 9 in 2 steps),
        // continuing from the last entry so far.
        {"indirect", {0, 1, 7, 1, 2, 9, 2, 2, 0, 0}, 7, {7, 8, 9, 7, 8, 9}},
        // The copied line to 80 starts from the discrete 20 before the indirect segment.
        {"indirect copying a line continues from the last entry",
         {0, 2, 50, 60, 1, 2, 80, 0, 1, 20, 2, 1, 4, 0}, 7, {50, 60, 70, 80, 20, 50, 80}},
        {"zero-length segments yield nothing", {0, 1, 3, 0, 0, 1, 0, 5, 2, 0, 0, 0}, 4, {3}},
        {"entries beyond the entry count are left out", {0, 4, 1, 2, 3, 4, 1, 10, 100}, 3, {1, 2, 3}},
        {"a linear segment past the entry count stops there", {0, 1, 0, 1, 10, 100}, 4, {0, 10, 20, 30}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(expandWords(c.words, c.entryCount), c.expected);
        EXPECT_EQ(expandWords(c.words, c.entryCount, true), c.expected) << "big endian";
    }
}

// Damaged data: expansion keeps what came before the damage and never reads past the data.
TEST(SegmentedPalette, DamagedSegments) {
    struct Case {
        const char* name;
        std::vector<uint16_t> words;
        std::vector<uint16_t> expected;
    };
    const std::vector<Case> cases = {
        {"discrete running past the data", {0, 1, 5, 0, 9, 6, 7}, {5, 6, 7}},
        {"linear first", {1, 4, 100, 0, 1, 5}, {}},
        {"linear without its end value", {0, 1, 5, 1, 3}, {5}},
        {"indirect first", {2, 1, 0, 0}, {}},
        {"indirect at itself", {0, 1, 5, 2, 1, 3, 0}, {5}},
        {"indirect forward", {0, 1, 5, 2, 1, 7, 0, 0, 1, 9}, {5}},
        {"indirect outside the data", {0, 1, 5, 2, 1, 0, 1}, {5}},
        {"indirect with its offset cut off", {0, 1, 5, 2, 1, 0}, {5}},
        // Word 3 holds an indirect segment; the one at word 7 copies it: nesting is not followed.
        {"nested indirect", {0, 1, 5, 2, 1, 0, 0, 2, 1, 3, 0}, {5, 5}},
        {"reserved opcode", {0, 1, 5, 3, 1, 9, 0, 1, 6}, {5}},
        {"opcode without length", {0, 1, 5, 0}, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The data is copied into a vector of exactly its size, so that the sanitizer build
        // catches any read beyond it.
        EXPECT_EQ(expandWords(c.words, 256), c.expected);
    }
    // Indirect segments cannot make expansion spin: each of these copies 65535 empty segments.
    std::vector<uint16_t> words = {0, 1, 5};
    for (int i = 0; i < 65535; ++i) words.insert(words.end(), {0, 0});
    for (int i = 0; i < 1000; ++i) words.insert(words.end(), {2, 65535, 3, 0});
    EXPECT_EQ(expandWords(words, 65535), std::vector<uint16_t>{5});
    // Empty data, no entries wanted.
    std::vector<uint16_t> entries;
    expandSegmentedTable(nullptr, 0, SegmentTokens::words, false, 256, entries);
    EXPECT_TRUE(entries.empty());
    const std::vector<uint8_t> bytes = wordBytes({0, 1, 5});
    expandSegmentedTable(bytes.data(), bytes.size(), SegmentTokens::words, false, 0, entries);
    EXPECT_TRUE(entries.empty());
    // An odd byte count: the last half word is not a token.
    expandSegmentedTable(bytes.data(), 5, SegmentTokens::words, false, 256, entries);
    EXPECT_TRUE(entries.empty());
}

// Tables of 8-bit entries hold one token per byte; the indirect offset takes four of them.
TEST(SegmentedPalette, ByteTokens) {
    // DICOM's well-known SPRING red table: 255, then a line to 255 over 255 entries.
    const std::vector<uint8_t> spring = {0x00, 0x01, 0xFF, 0x01, 0xFF, 0xFF};
    std::vector<uint16_t> entries;
    expandSegmentedTable(spring.data(), spring.size(), SegmentTokens::bytes, false, 256, entries);
    EXPECT_EQ(entries, std::vector<uint16_t>(256, 255));
    // Discrete 0, a line to 255 over 255 entries: the ramp 0..255.
    const std::vector<uint8_t> ramp = {0x00, 0x01, 0x00, 0x01, 0xFF, 0xFF};
    entries.clear();
    expandSegmentedTable(ramp.data(), ramp.size(), SegmentTokens::bytes, false, 256, entries);
    ASSERT_EQ(entries.size(), 256u);
    for (uint16_t k = 0; k < 256; ++k) EXPECT_EQ(entries[k], k);
    // The same words in a big endian file have each byte pair swapped.
    const std::vector<uint8_t> swapped = {0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF};
    std::vector<uint16_t> big;
    expandSegmentedTable(swapped.data(), swapped.size(), SegmentTokens::bytes, true, 256, big);
    EXPECT_EQ(big, entries);
    // Indirect with a 4-byte little endian offset: discrete 9, 8, then both segments again.
    const std::vector<uint8_t> indirect = {0, 2, 9, 8, 2, 1, 0, 0, 0, 0};
    entries.clear();
    expandSegmentedTable(indirect.data(), indirect.size(), SegmentTokens::bytes, false, 8, entries);
    EXPECT_EQ(entries, (std::vector<uint16_t>{9, 8, 9, 8}));
}

// A palette colour file whose tables are given by the case.
std::vector<uint8_t> paletteFile(std::vector<Attribute> tables, const std::string& pixels, int bits,
                                 const char* syntax = kExplicitLittle) {
    Image image;
    image.rows = 1;
    image.columns = static_cast<int>(pixels.size()) / (bits / 8);
    image.bitsAllocated = image.bitsStored = bits;
    image.photometric = "PALETTE COLOR";
    image.extra = std::move(tables);
    return imageFile(image, pixels, syntax);
}

std::string words(const std::vector<uint16_t>& values, bool bigEndian = false) {
    return bytesOf(wordBytes(values, bigEndian));
}

Attribute element(uint16_t tag, const char* vr, std::string value) { return Attribute{0x0028, tag, vr, value}; }

TEST(SegmentedPalette, EachColourItsOwnDescriptor) {
    for (const bool big : {false, true}) {
        SCOPED_TRACE(big ? "big endian" : "little endian");
        // Red: 4 entries from 10 (segmented, 16 bits); green: 2 entries from 0 (plain, 8 bits);
        // blue: 3 entries from 11 (segmented, 16 bits, linear and indirect).
        const std::vector<Attribute> tables = {
            element(0x1101, "US", words({4, 10, 16}, big)),
            element(0x1102, "US", words({2, 0, 8}, big)),
            element(0x1103, "US", words({3, 11, 16}, big)),
            element(0x1202, "OW", bytesOf({0x40, 0x80})),
            element(0x1221, "OW", words({0, 4, 0x1000, 0x2000, 0x3000, 0x4000}, big)),
            element(0x1223, "OW", words({0, 1, 0xA000, 1, 1, 0xB000, 2, 1, 0, 0, 0, 0}, big)),
        };
        Loaded loaded;
        load(paletteFile(tables, raw({0, 10, 11, 12, 13, 200}), 8, big ? kExplicitBig : kExplicitLittle), loaded);
        ASSERT_TRUE(loaded.description.palette.present);
        FrameBuffer frame;
        ASSERT_TRUE(extractFrame(loaded.file, loaded.description, {}, 0, frame));
        ASSERT_EQ(frame.rgb.size(), 18u);
        const uint8_t red[6] = {0x10, 0x10, 0x20, 0x30, 0x40, 0x40};
        const uint8_t green[6] = {0x40, 0x80, 0x80, 0x80, 0x80, 0x80};
        const uint8_t blue[6] = {0xA0, 0xA0, 0xA0, 0xB0, 0xA0, 0xA0};
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(frame.rgb[3 * i], red[i]) << "pixel " << i;
            EXPECT_EQ(frame.rgb[3 * i + 1], green[i]) << "pixel " << i;
            EXPECT_EQ(frame.rgb[3 * i + 2], blue[i]) << "pixel " << i;
        }
    }
}

TEST(SegmentedPalette, ShortAndMissingTables) {
    const std::string descriptor = words({0, 0, 16});  // 65536 entries
    const std::string segmented = words({0, 2, 0x1100, 0x2200});
    {
        // Tables shorter than their descriptor repeat their last entry; descriptor 0 is 65536.
        Loaded loaded;
        load(paletteFile({element(0x1101, "US", descriptor), element(0x1221, "OW", segmented),
                          element(0x1222, "OW", segmented), element(0x1223, "OW", segmented)},
                         words({0, 1, 2, 65535}), 16),
             loaded);
        FrameBuffer frame;
        ASSERT_TRUE(extractFrame(loaded.file, loaded.description, {}, 0, frame));
        EXPECT_EQ(frame.rgb, (std::vector<uint8_t>{0x11, 0x11, 0x11, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
                                                   0x22}));
        EXPECT_EQ(loaded.description.palette.channels[0].entries.size(), 2u);  // never sized from the descriptor
    }
    const std::vector<std::pair<const char*, std::vector<Attribute>>> failing = {
        {"segmented data that yields nothing",
         {element(0x1101, "US", descriptor), element(0x1221, "OW", words({1, 4, 9})),
          element(0x1222, "OW", segmented), element(0x1223, "OW", segmented)}},
        {"empty segmented data",
         {element(0x1101, "US", descriptor), element(0x1221, "OW", ""), element(0x1222, "OW", segmented),
          element(0x1223, "OW", segmented)}},
        {"no green table of either kind",
         {element(0x1101, "US", descriptor), element(0x1221, "OW", segmented), element(0x1223, "OW", segmented)}},
        {"a green descriptor of two numbers",
         {element(0x1101, "US", descriptor), element(0x1102, "US", words({4, 0})), element(0x1221, "OW", segmented),
          element(0x1222, "OW", segmented), element(0x1223, "OW", segmented)}},
        {"empty plain table",
         {element(0x1101, "US", descriptor), element(0x1201, "OW", ""), element(0x1222, "OW", segmented),
          element(0x1223, "OW", segmented)}},
    };
    for (const auto& [name, tables] : failing) {
        SCOPED_TRACE(name);
        Loaded loaded;
        load(paletteFile(tables, words({0, 1}), 16), loaded);
        EXPECT_FALSE(loaded.description.palette.present);
        FrameBuffer frame;
        EXPECT_FALSE(extractFrame(loaded.file, loaded.description, {}, 0, frame));
    }
}

}  // namespace
}  // namespace velmora::test
