// The table-driven Huffman and difference decoding against a reference that follows ITU-T T.81
// F.2.2.3 and F.2.2.5 literally (one bit at a time, one byte fetched when a bit is needed), on
// random tables and random data with stuffed bytes and markers; the one policy for tables that
// overflow the code space (refused) and for those that fill it exactly (decoded); DHT parsing.
#include <gtest/gtest.h>

#include <random>

#include "pixel/jpeg/jpeg_huffman.h"
#include "pixel/jpeg/lossless/jpeg_lossless_difference.h"

namespace velmora {
namespace {

struct ReferenceReader {
    const std::vector<uint8_t>* data = nullptr;
    size_t position = 0;
    int bitsLeft = 0;
    uint8_t current = 0;

    int bit() {
        if (bitsLeft == 0) {
            const std::vector<uint8_t>& d = *data;
            if (position >= d.size()) {
                current = 0;
            } else if (d[position] != 0xFF) {
                current = d[position++];
            } else if (position + 1 < d.size() && d[position + 1] == 0x00) {
                current = 0xFF;
                position += 2;
            } else {
                current = 0;
            }
            bitsLeft = 8;
        }
        return (current >> --bitsLeft) & 1;
    }
    int32_t bits(int count) {
        int32_t v = 0;
        for (int i = 0; i < count; ++i) v = v << 1 | bit();
        return v;
    }
    void restart() {
        bitsLeft = 0;
        const std::vector<uint8_t>& d = *data;
        for (size_t at = position; at + 1 < d.size(); ++at) {
            if (d[at] == 0xFF && d[at + 1] >= 0xD0 && d[at + 1] <= 0xD7) {
                position = at + 2;
                break;
            }
        }
    }
};

struct ReferenceTable {
    int32_t minCode[17] = {};
    int32_t maxCode[17] = {};
    int32_t valuePointer[17] = {};
    std::vector<uint8_t> symbols;
};

ReferenceTable referenceTable(const uint8_t* counts, const std::vector<uint8_t>& symbols) {
    ReferenceTable table;
    table.symbols = symbols;
    int32_t code = 0;
    int32_t index = 0;
    for (int k = 1; k <= 16; ++k) {
        table.valuePointer[k] = index;
        table.minCode[k] = code;
        code += counts[k - 1];
        index += counts[k - 1];
        table.maxCode[k] = counts[k - 1] == 0 ? -1 : code - 1;
        code <<= 1;
    }
    return table;
}

bool referenceSymbol(ReferenceReader& reader, const ReferenceTable& table, int32_t& symbol) {
    int32_t code = 0;
    for (int k = 1; k <= 16; ++k) {
        code = code << 1 | reader.bit();
        if (table.maxCode[k] >= 0 && table.minCode[k] <= code && code <= table.maxCode[k]) {
            symbol = table.symbols[static_cast<size_t>(table.valuePointer[k] + code - table.minCode[k])];
            return true;
        }
    }
    return false;
}

bool referenceDifference(ReferenceReader& reader, const ReferenceTable& table, int32_t& difference) {
    int32_t category = 0;
    if (!referenceSymbol(reader, table, category)) return false;
    if (category == 0) {
        difference = 0;
    } else if (category < 16) {
        const int32_t v = reader.bits(category);
        difference = v >= (1 << (category - 1)) ? v : v - (1 << category) + 1;
    } else if (category == 16) {
        difference = 32768;
    } else {
        return false;
    }
    return true;
}

// Whether the counts overflow the code space: Kraft's sum of 2^-k over all codes above 1.
bool referenceOverFull(const uint8_t* counts) {
    uint64_t sum = 0;  // in units of 2^-16
    for (int k = 1; k <= 16; ++k) sum += uint64_t{counts[k - 1]} << (16 - k);
    return sum > (uint64_t{1} << 16);
}

// Random counts: sometimes a proper code, sometimes over-full, sometimes only long codes.
void randomTable(std::mt19937& random, uint8_t* counts, std::vector<uint8_t>& symbols) {
    const int kind = static_cast<int>(random() % 4);
    int total = 0;
    for (int k = 1; k <= 16; ++k) {
        int n = 0;
        if (kind == 0) n = static_cast<int>(random() % 3);                // sparse, usually not full
        if (kind == 1) n = static_cast<int>(random() % 9);                // often over-full
        if (kind == 2) n = k > 9 ? static_cast<int>(random() % 40) : 0;  // long codes only
        if (kind == 3) n = k == 2 ? 1 : (k <= 13 ? 1 : (k == 16 ? 2 : 0));  // a full, skewed code
        n = std::min(n, 256 - total);
        counts[k - 1] = static_cast<uint8_t>(n);
        total += n;
    }
    symbols.clear();
    for (int i = 0; i < total; ++i) symbols.push_back(static_cast<uint8_t>(random() % 20));  // 17 to 19 fail
}

std::vector<uint8_t> randomData(std::mt19937& random) {
    std::vector<uint8_t> data(static_cast<size_t>(random() % 400));
    for (uint8_t& b : data) {
        const uint32_t r = random() % 100;
        b = r < 8 ? 0xFF : (r < 12 ? 0x00 : (r < 14 ? static_cast<uint8_t>(0xD0 + random() % 8) : static_cast<uint8_t>(random())));
    }
    return data;
}

TEST(JpegHuffman, LookupDecodingEqualsBitByBitDecoding) {
    std::mt19937 random(3);
    uint64_t decoded = 0;
    uint64_t failures = 0;
    uint64_t restarts = 0;
    uint64_t refused = 0;
    for (int trial = 0; trial < 3000; ++trial) {
        uint8_t counts[16];
        std::vector<uint8_t> symbols;
        randomTable(random, counts, symbols);
        JpegHuffmanTable table;
        const bool built = buildJpegHuffmanTable(counts, symbols.data(), table);
        ASSERT_EQ(built, !referenceOverFull(counts)) << "trial " << trial;
        ASSERT_EQ(table.defined, built);
        if (!built) {
            ++refused;
            continue;
        }
        JpegDifferenceTable differences;
        buildJpegDifferenceTable(table, differences);
        const ReferenceTable reference = referenceTable(counts, symbols);
        const std::vector<uint8_t> data = randomData(random);
        const size_t start = data.empty() ? 0 : random() % (data.size() / 4 + 1);
        JpegBitReader reader = makeJpegBitReader(data.data(), data.size(), start);
        ReferenceReader expected{&data, start};
        const bool symbolsOnly = trial % 2 == 0;
        for (int step = 0; step < 300; ++step) {
            if (random() % 23 == 0) {
                restartJpegBitReader(reader);
                expected.restart();
                ASSERT_EQ(reader.position, uint64_t{expected.position}) << "trial " << trial << " step " << step;
                ++restarts;
            }
            if (reader.bitCount < 32) refillJpegBits(reader);
            int32_t value = 0;
            int32_t expectedValue = 0;
            const bool ok = symbolsOnly ? decodeJpegHuffman(reader, table, value)
                                        : decodeJpegDifference(reader, differences, value);
            const bool expectedOk = symbolsOnly ? referenceSymbol(expected, reference, expectedValue)
                                                : referenceDifference(expected, reference, expectedValue);
            ASSERT_EQ(ok, expectedOk) << "trial " << trial << " step " << step;
            if (!ok) {
                ++failures;
                break;
            }
            ASSERT_EQ(value, expectedValue) << "trial " << trial << " step " << step;
            ++decoded;
        }
    }
    EXPECT_GT(decoded, 100000u);
    EXPECT_GT(failures, 100u);
    EXPECT_GT(restarts, 1000u);
    EXPECT_GT(refused, 100u);
}

// Tables at the edge of the code space: those that fill it exactly decode every code, the
// all-ones codes included; one code more is refused.
TEST(JpegHuffman, TablesMustFitTheCodeSpace) {
    struct Case {
        const char* name;
        std::vector<std::pair<int, int>> lengthsAndCounts;
        bool full;
    };
    const std::vector<Case> cases = {
        {"two 1-bit codes", {{1, 2}}, true},
        {"1, 2, 3, 3 bits", {{1, 1}, {2, 1}, {3, 2}}, true},
        {"one code of each length to 15, two of 16 bits", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1},
          {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 2}}, true},
        {"128 codes of 7 bits", {{7, 128}}, true},
        {"three 1-bit codes", {{1, 3}}, false},
        {"1, 2, 3, 3, 3 bits", {{1, 1}, {2, 1}, {3, 3}}, false},
        {"one code of each length to 15, three of 16 bits", {{1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}, {7, 1},
          {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 1}, {15, 1}, {16, 3}}, false},
        {"a full 2-bit code and one more of 12 bits", {{2, 4}, {12, 1}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t counts[16] = {};
        std::vector<uint8_t> symbols;
        for (const auto& [length, count] : c.lengthsAndCounts) {
            counts[length - 1] = static_cast<uint8_t>(count);
            for (int i = 0; i < count; ++i) symbols.push_back(static_cast<uint8_t>(symbols.size()));
        }
        JpegHuffmanTable table;
        ASSERT_EQ(buildJpegHuffmanTable(counts, symbols.data(), table), c.full);
        if (!c.full) {
            EXPECT_FALSE(table.defined);
            continue;
        }
        // Every code in code order (C.2), stuffed as entropy-coded data, decodes to its symbol.
        std::vector<uint8_t> data;
        uint64_t pending = 0;
        int pendingBits = 0;
        auto put = [&](uint32_t value, int bits) {
            for (int i = bits - 1; i >= 0; --i) {
                pending = pending << 1 | ((value >> i) & 1);
                if (++pendingBits == 8) {
                    data.push_back(static_cast<uint8_t>(pending));
                    if ((pending & 0xFF) == 0xFF) data.push_back(0x00);
                    pending = 0;
                    pendingBits = 0;
                }
            }
        };
        uint32_t code = 0;
        for (int length = 1; length <= 16; ++length) {
            for (int i = 0; i < counts[length - 1]; ++i) put(code++, length);
            code <<= 1;
        }
        while (pendingBits != 0) put(0, 1);
        JpegBitReader reader = makeJpegBitReader(data.data(), data.size(), 0);
        for (size_t i = 0; i < symbols.size(); ++i) {
            refillJpegBits(reader);
            int32_t symbol = -1;
            ASSERT_TRUE(decodeJpegHuffman(reader, table, symbol)) << "code " << i;
            EXPECT_EQ(symbol, symbols[i]);
        }
        EXPECT_FALSE(jpegBitsOverrun(reader));
    }
}

TEST(JpegHuffman, SegmentParsing) {
    auto table = [](uint8_t classAndDestination, std::initializer_list<uint8_t> countsAndSymbols) {
        std::vector<uint8_t> t{classAndDestination};
        t.insert(t.end(), countsAndSymbols.begin(), countsAndSymbols.end());
        return t;
    };
    // One code of length 1 (symbol 7), then symbol 9 as a code of length 2.
    const std::vector<uint8_t> dc1 = table(0x01, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
    const std::vector<uint8_t> ac3 = table(0x13, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
    const std::vector<uint8_t> class2 = table(0x20, {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9});
    std::vector<uint8_t> body = dc1;
    body.insert(body.end(), ac3.begin(), ac3.end());
    body.insert(body.end(), class2.begin(), class2.end());
    body.insert(body.end(), {1, 2, 3});  // fewer than 17 bytes left: ignored
    JpegHuffmanTables tables;
    JpegHuffmanSegmentRest rest;
    ASSERT_TRUE(parseJpegHuffmanSegment(body.data(), body.size(), tables, rest));
    EXPECT_EQ(rest.bytesLeft, 3u);  // what a decoder that wants the segment filled exactly refuses
    EXPECT_TRUE(rest.classAbove1);
    EXPECT_TRUE(tables.dc[1].defined);
    EXPECT_EQ(tables.dc[1].maxCode[1], 0);
    EXPECT_EQ(tables.dc[1].symbols[0], 7);
    EXPECT_TRUE(tables.ac[3].defined);
    EXPECT_EQ(tables.ac[3].minCode[2], 0);
    EXPECT_FALSE(tables.dc[0].defined);
    EXPECT_FALSE(tables.ac[0].defined);

    std::vector<uint8_t> destination4 = table(0x04, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
    EXPECT_FALSE(parseJpegHuffmanSegment(destination4.data(), destination4.size(), tables));
    std::vector<uint8_t> cut = dc1;
    cut.pop_back();
    cut.insert(cut.end(), 0);  // still 17 bytes: one symbol missing once a count is raised
    cut[1] = 2;
    EXPECT_FALSE(parseJpegHuffmanSegment(cut.data(), cut.size(), tables));
    std::vector<uint8_t> overFull = table(0x00, {3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3});
    EXPECT_FALSE(parseJpegHuffmanSegment(overFull.data(), overFull.size(), tables));
}

}  // namespace
}  // namespace velmora
