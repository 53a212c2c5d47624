// Tests of the raw DEFLATE decoder: zlib as the oracle for valid streams, hand-built streams for
// the corner cases, and a bit-serial decoder written straight from RFC 1951 as the oracle for
// damaged streams (same result flag, same bytes, same point of failure).
#include "dicom/inflate.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------------------------
// Bit-serial reference: one bit per step of the canonical walk, no lookup tables.

struct RefState {
    const uint8_t* input = nullptr;
    uint64_t inputLength = 0;
    uint64_t position = 0;
    uint32_t bitBuffer = 0;
    int32_t bitCount = 0;
    bool exhausted = false;
};

uint32_t refReadBits(RefState& s, int32_t n) {
    while (s.bitCount < n) {
        if (s.position >= s.inputLength) {
            s.exhausted = true;
            return 0;
        }
        s.bitBuffer |= static_cast<uint32_t>(s.input[s.position++]) << s.bitCount;
        s.bitCount += 8;
    }
    const uint32_t value = s.bitBuffer & ((1u << n) - 1);
    s.bitBuffer >>= n;
    s.bitCount -= n;
    return value;
}

struct RefTable {
    uint16_t counts[16] = {};
    uint16_t symbols[288] = {};
};

void refBuildTable(RefTable& t, const uint8_t* lengths, int count) {
    for (auto& c : t.counts) c = 0;
    for (int i = 0; i < count; ++i) ++t.counts[lengths[i]];
    t.counts[0] = 0;
    uint16_t offsets[16] = {};
    for (int len = 1; len < 15; ++len) offsets[len + 1] = static_cast<uint16_t>(offsets[len] + t.counts[len]);
    for (int i = 0; i < count; ++i) {
        if (lengths[i] != 0) t.symbols[offsets[lengths[i]]++] = static_cast<uint16_t>(i);
    }
}

int refDecodeSymbol(RefState& s, const RefTable& t) {
    int code = 0;
    int first = 0;
    int index = 0;
    for (int len = 1; len <= 15; ++len) {
        code |= static_cast<int>(refReadBits(s, 1));
        if (s.exhausted) return -1;
        const int count = t.counts[len];
        if (code - count < first) return t.symbols[index + (code - first)];
        index += count;
        first = (first + count) * 2;
        code *= 2;
    }
    return -1;
}

constexpr int refLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr int refLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr int refDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                     33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr int refDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr int refOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

bool refCodes(RefState& s, Bytes& out, const RefTable& lit, const RefTable& dist) {
    for (;;) {
        int symbol = refDecodeSymbol(s, lit);
        if (symbol < 0) return false;
        if (symbol < 256) {
            out.push_back(static_cast<uint8_t>(symbol));
        } else if (symbol == 256) {
            return true;
        } else {
            if (symbol > 285) return false;
            symbol -= 257;
            const uint64_t length = static_cast<uint64_t>(refLengthBase[symbol]) + refReadBits(s, refLengthExtra[symbol]);
            if (s.exhausted) return false;
            const int d = refDecodeSymbol(s, dist);
            if (d < 0 || d > 29) return false;
            const uint64_t distance = static_cast<uint64_t>(refDistanceBase[d]) + refReadBits(s, refDistanceExtra[d]);
            if (s.exhausted) return false;
            if (distance > out.size()) return false;
            for (uint64_t i = 0; i < length; ++i) out.push_back(out[out.size() - distance]);
        }
    }
}

bool refInflate(const Bytes& input, Bytes& out) {
    RefState s;
    s.input = input.data();
    s.inputLength = input.size();
    for (;;) {
        const uint32_t final = refReadBits(s, 1);
        const uint32_t type = refReadBits(s, 2);
        if (s.exhausted) return false;
        if (type == 0) {
            s.bitBuffer = 0;
            s.bitCount = 0;
            if (s.inputLength - s.position < 4) return false;
            const uint64_t length = s.input[s.position] | static_cast<uint64_t>(s.input[s.position + 1]) << 8;
            s.position += 4;
            if (s.inputLength - s.position < length) return false;
            for (uint64_t i = 0; i < length; ++i) out.push_back(s.input[s.position++]);
        } else if (type == 1) {
            uint8_t lengths[288];
            for (int i = 0; i < 288; ++i) lengths[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
            uint8_t distanceLengths[30];
            for (auto& l : distanceLengths) l = 5;
            RefTable lit;
            RefTable dist;
            refBuildTable(lit, lengths, 288);
            refBuildTable(dist, distanceLengths, 30);
            if (!refCodes(s, out, lit, dist)) return false;
        } else if (type == 2) {
            const int hlit = static_cast<int>(refReadBits(s, 5)) + 257;
            const int hdist = static_cast<int>(refReadBits(s, 5)) + 1;
            const int hclen = static_cast<int>(refReadBits(s, 4)) + 4;
            if (s.exhausted || hlit > 286 || hdist > 30) return false;
            uint8_t codeLengthLengths[19] = {};
            for (int i = 0; i < hclen; ++i) codeLengthLengths[refOrder[i]] = static_cast<uint8_t>(refReadBits(s, 3));
            if (s.exhausted) return false;
            RefTable codeLengths;
            refBuildTable(codeLengths, codeLengthLengths, 19);
            uint8_t lengths[316] = {};
            int n = 0;
            while (n < hlit + hdist) {
                const int symbol = refDecodeSymbol(s, codeLengths);
                if (symbol < 0) return false;
                if (symbol < 16) {
                    lengths[n++] = static_cast<uint8_t>(symbol);
                    continue;
                }
                uint8_t value = 0;
                int repeat = 0;
                if (symbol == 16) {
                    if (n == 0) return false;
                    value = lengths[n - 1];
                    repeat = 3 + static_cast<int>(refReadBits(s, 2));
                } else if (symbol == 17) {
                    repeat = 3 + static_cast<int>(refReadBits(s, 3));
                } else {
                    repeat = 11 + static_cast<int>(refReadBits(s, 7));
                }
                if (s.exhausted || n + repeat > hlit + hdist) return false;
                while (repeat-- > 0) lengths[n++] = value;
            }
            RefTable lit;
            RefTable dist;
            refBuildTable(lit, lengths, hlit);
            refBuildTable(dist, lengths + hlit, hdist);
            if (!refCodes(s, out, lit, dist)) return false;
        } else {
            return false;
        }
        if (final != 0) return true;
    }
}

// ---------------------------------------------------------------------------------------------
// zlib as the compressor and the oracle for valid streams.

Bytes deflateWithZlib(const Bytes& data, int level, int strategy, int flushEvery = 0) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    Bytes out;
    size_t offset = 0;
    const size_t step = flushEvery > 0 ? static_cast<size_t>(flushEvery) : data.size() + 1;
    do {
        const size_t chunk = std::min(step, data.size() - offset);
        z.next_in = const_cast<Bytes::value_type*>(data.data() + offset);
        z.avail_in = static_cast<uInt>(chunk);
        offset += chunk;
        // Sync flushes put an empty stored block after each chunk.
        const int flush = offset == data.size() ? Z_FINISH : Z_SYNC_FLUSH;
        int rc = Z_OK;
        do {
            if (out.size() - z.total_out < 4096) out.resize(out.size() * 2 + 4096);
            z.next_out = out.data() + z.total_out;
            z.avail_out = static_cast<uInt>(out.size() - z.total_out);
            rc = deflate(&z, flush);
            EXPECT_TRUE(rc == Z_OK || rc == Z_STREAM_END);
        } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
        EXPECT_EQ(z.avail_in, 0u);
    } while (offset < data.size());
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

enum class Content { randomBytes, text, runs, image16, mixture };

Bytes makeData(Content content, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes data;
    data.reserve(size);
    static const char* const words[] = {"PATIENT", "STUDY", "SERIES", "1.2.840.10008", "ORIGINAL",
                                        "PRIMARY", "AXIAL",  "CT",     "MR",            "Doe^John ",
                                        "20240101", " ",     "\\",     "HEAD",          "0.5"};
    uint16_t sample = 1000;
    while (data.size() < size) {
        switch (content) {
        case Content::randomBytes:
            data.push_back(static_cast<uint8_t>(rng()));
            break;
        case Content::text:
            for (const char* w = words[rng() % 15]; *w != 0; ++w) data.push_back(static_cast<uint8_t>(*w));
            break;
        case Content::runs:
            data.insert(data.end(), rng() % 300 + 1, static_cast<uint8_t>(rng() % 4));
            break;
        case Content::image16:
            sample = static_cast<uint16_t>(sample + static_cast<int>(rng() % 17) - 8);
            data.push_back(static_cast<uint8_t>(sample & 0xFF));
            data.push_back(static_cast<uint8_t>(sample >> 8));
            break;
        case Content::mixture: {
            const Content parts[] = {Content::randomBytes, Content::text, Content::runs, Content::image16};
            const Bytes piece = makeData(parts[rng() % 4], rng() % 4000 + 1, static_cast<uint32_t>(rng()));
            data.insert(data.end(), piece.begin(), piece.end());
            break;
        }
        }
    }
    data.resize(size);
    return data;
}

TEST(InflateTest, DecodesWhatZlibCompressesAtEveryLevelAndStrategy) {
    struct Source {
        const char* name;
        Content content;
        size_t size;
    };
    const Source sources[] = {{"random", Content::randomBytes, 150000},
                              {"text", Content::text, 300000},
                              {"runs", Content::runs, 400000},
                              {"image16", Content::image16, 300000},
                              {"mixture", Content::mixture, 400000},
                              {"tiny", Content::text, 1},
                              {"empty", Content::text, 0}};
    struct Setting {
        int level;
        int strategy;
        int flushEvery;
    };
    std::vector<Setting> settings;
    for (int level = 0; level <= 9; ++level) settings.push_back({level, Z_DEFAULT_STRATEGY, 0});
    for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) settings.push_back({6, strategy, 0});
    // Sync flushes put empty stored blocks between the blocks, and matches reach across them.
    settings.push_back({6, Z_DEFAULT_STRATEGY, 10007});
    settings.push_back({1, Z_FIXED, 777});

    uint32_t seed = 1;
    for (const Source& source : sources) {
        const Bytes data = makeData(source.content, source.size, seed++);
        for (const Setting& setting : settings) {
            SCOPED_TRACE(std::string(source.name) + " level " + std::to_string(setting.level) + " strategy " +
                         std::to_string(setting.strategy) + " flush " + std::to_string(setting.flushEvery));
            const Bytes compressed = deflateWithZlib(data, setting.level, setting.strategy, setting.flushEvery);
            Bytes out;
            ASSERT_TRUE(inflateRaw(compressed.data(), compressed.size(), out));
            ASSERT_EQ(out, data);
        }
    }
}

TEST(InflateTest, GrowsFarBeyondTheCompressedSize) {
    // 8 MB of zeros shrink to a few kilobytes: the output must grow many times over its first guess.
    const Bytes data(8u << 20, 0);
    const Bytes compressed = deflateWithZlib(data, 9, Z_DEFAULT_STRATEGY);
    ASSERT_LT(compressed.size(), 20000u);
    Bytes out;
    ASSERT_TRUE(inflateRaw(compressed.data(), compressed.size(), out));
    EXPECT_EQ(out, data);
}

TEST(InflateTest, BoundedStreamTakesNoMoreThanItsBound) {
    // 8 MB of zeros in a few kilobytes, as a damaged or hostile frame of a 64 x 64 image might be.
    const Bytes data(8u << 20, 0);
    const Bytes compressed = deflateWithZlib(data, 9, Z_DEFAULT_STRATEGY);
    Bytes out;
    EXPECT_FALSE(inflateRawBounded(compressed.data(), compressed.size(), 64 * 64 * 2, out));
    EXPECT_LT(out.capacity(), 1u << 20);  // the bound plus a window, never the 8 MB
    Bytes exact;
    ASSERT_TRUE(inflateRawBounded(compressed.data(), compressed.size(), data.size(), exact));
    EXPECT_EQ(exact, data);
    const Bytes small(4097, 7);
    const Bytes smallCompressed = deflateWithZlib(small, 6, Z_DEFAULT_STRATEGY);
    Bytes padded;  // a bound one above the size, as for a frame's pad byte
    ASSERT_TRUE(inflateRawBounded(smallCompressed.data(), smallCompressed.size(), small.size() + 1, padded));
    EXPECT_EQ(padded, small);
}

TEST(InflateTest, AppendsAfterBytesAlreadyInTheOutput) {
    const Bytes data = makeData(Content::text, 5000, 7);
    const Bytes compressed = deflateWithZlib(data, 6, Z_DEFAULT_STRATEGY);
    Bytes out = {1, 2, 3};
    ASSERT_TRUE(inflateRaw(compressed.data(), compressed.size(), out));
    Bytes expected = {1, 2, 3};
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(out, expected);
}

// ---------------------------------------------------------------------------------------------
// Hand-built streams.

struct BitWriter {
    Bytes bytes;
    uint32_t bitCount = 0;

    void bits(uint32_t value, uint32_t n) {  // least significant bit first
        for (uint32_t i = 0; i < n; ++i) {
            if (bitCount % 8 == 0) bytes.push_back(0);
            bytes.back() = static_cast<uint8_t>(bytes.back() | (((value >> i) & 1u) << (bitCount % 8)));
            ++bitCount;
        }
    }
    void code(uint32_t value, uint32_t n) {  // Huffman codes go most significant bit first
        for (uint32_t i = n; i-- > 0;) bits((value >> i) & 1u, 1);
    }
    // RFC 1951 3.2.6 fixed literal/length code.
    void fixedSymbol(uint32_t symbol) {
        if (symbol < 144) code(0x30 + symbol, 8);
        else if (symbol < 256) code(0x190 + symbol - 144, 9);
        else if (symbol < 280) code(symbol - 256, 7);
        else code(0xC0 + symbol - 280, 8);
    }
    void raw(std::initializer_list<uint8_t> values) {
        bitCount = static_cast<uint32_t>(bytes.size()) * 8;
        bytes.insert(bytes.end(), values);
        bitCount = static_cast<uint32_t>(bytes.size()) * 8;
    }
};

Bytes fixedBlock(std::initializer_list<uint32_t> symbols, bool final = true) {
    BitWriter w;
    w.bits(final ? 1 : 0, 1);
    w.bits(1, 2);
    for (uint32_t s : symbols) {
        if (s >= 0x10000) {  // a distance code, tagged: 0x10000 | distance symbol
            w.code(s & 0xFFFF, 5);
        } else {
            w.fixedSymbol(s);
        }
    }
    w.raw({0, 0, 0, 0});  // padding, so that no case fails merely for lack of input
    return w.bytes;
}
constexpr uint32_t dist(uint32_t symbol) { return 0x10000 | symbol; }

// A dynamic block whose code length code gives every one of the 19 symbols 5 bits (an incomplete
// code: symbol s is the 5-bit code s), followed by the given code length symbols (with their
// extra bits) and then the given data bits.
Bytes dynamicBlock(uint32_t hlitField, uint32_t hdistField, const std::vector<std::pair<uint32_t, uint32_t>>& codeLengthSymbols,
                   const std::vector<std::pair<uint32_t, uint32_t>>& dataCodes) {
    BitWriter w;
    w.bits(1, 1);
    w.bits(2, 2);
    w.bits(hlitField, 5);
    w.bits(hdistField, 5);
    w.bits(15, 4);
    for (int i = 0; i < 19; ++i) w.bits(5, 3);
    for (auto [symbol, extra] : codeLengthSymbols) {
        w.code(symbol, 5);
        if (symbol == 16) w.bits(extra, 2);
        if (symbol == 17) w.bits(extra, 3);
        if (symbol == 18) w.bits(extra, 7);
    }
    for (auto [value, length] : dataCodes) w.code(value, length);
    w.raw({0, 0, 0, 0});
    return w.bytes;
}

// Code lengths: 9 bits for the 257 literal/length symbols (symbol s is the 9-bit code s), 1 bit
// for the single distance symbol.
std::vector<std::pair<uint32_t, uint32_t>> nineBitLiterals() {
    std::vector<std::pair<uint32_t, uint32_t>> symbols = {{9, 0}};
    for (int i = 0; i < 42; ++i) symbols.push_back({16, 3});  // 42 x 6 repeats
    symbols.push_back({16, 1});                                // 4 more: 257 lengths of 9
    symbols.push_back({1, 0});
    return symbols;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes truncated(Bytes b, size_t size) {
    b.resize(size);
    return b;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(InflateTest, HandBuiltStreams) {
    const Bytes hello = text("hello, hello, hello");
    const Bytes helloDeflated = deflateWithZlib(hello, 9, Z_DEFAULT_STRATEGY);
    Bytes zlibWrapped(64);
    uLongf zlibLength = static_cast<uLongf>(zlibWrapped.size());
    ASSERT_EQ(compress2(zlibWrapped.data(), &zlibLength, hello.data(), static_cast<uLong>(hello.size()), 9), Z_OK);
    zlibWrapped.resize(zlibLength);
    ASSERT_EQ(zlibWrapped[0], 0x78);  // 0x78: final 0, type 0, so it reads as a stored block

    auto withoutFinal = nineBitLiterals();
    auto firstIsRepeat = nineBitLiterals();
    firstIsRepeat.erase(firstIsRepeat.begin());
    firstIsRepeat.insert(firstIsRepeat.begin(), {16, 0});
    auto repeatTooFar = nineBitLiterals();
    repeatTooFar.back() = {17, 0};  // 3 zeros where only the distance length is left

    struct Case {
        const char* name;
        Bytes input;
        bool ok;
        Bytes output;
    };
    const std::vector<Case> cases = {
        {"empty input", {}, false, {}},
        {"stored block, NLEN not checked", {0x01, 0x05, 0x00, 0x34, 0x12, 'a', 'b', 'c', 'd', 'e', 0xEE}, true, text("abcde")},
        {"stored block, empty", {0x01, 0x00, 0x00, 0xFF, 0xFF}, true, {}},
        {"stored block cut short", {0x01, 0x05, 0x00, 0xFA, 0xFF, 'a', 'b'}, false, {}},
        {"stored block without its LEN and NLEN", {0x01, 0x05, 0x00, 0xFA}, false, {}},
        {"fixed block with symbol 286", fixedBlock({'a', 'b', 286, 'c', 256}), false, text("ab")},
        {"fixed block with symbol 287", fixedBlock({'a', 287, 256}), false, text("a")},
        {"distance 1, length 258", fixedBlock({'x', 285, dist(0), 256}), true, Bytes(259, 'x')},
        {"overlapping copy, distance 2", fixedBlock({'a', 'b', 258, dist(1), 256}), true, text("ababab")},
        {"distance before the first byte", fixedBlock({'a', 'b', 257, dist(2), 'c', 256}), false, text("ab")},
        {"distance symbol 30", fixedBlock({'a', 257, dist(30), 256}), false, text("a")},
        {"end of input inside a block", truncated(fixedBlock({'a', 'b', 'c', 256}), 3), false, text("ab")},
        {"block type 3", {0x07, 0, 0, 0}, false, {}},
        {"history across blocks", concat({0x00, 0x03, 0x00, 0x00, 0x00, 'a', 'b', 'c'}, fixedBlock({257, dist(2), 256})), true,
         text("abcabc")},
        {"non-final block then end of input", {0x00, 0x01, 0x00, 0x00, 0x00, 'z'}, false, text("z")},
        {"dynamic block", dynamicBlock(0, 0, nineBitLiterals(), {{'H', 9}, {'i', 9}, {256, 9}}), true, text("Hi")},
        {"dynamic block, first code length symbol 16", dynamicBlock(0, 0, firstIsRepeat, {{'H', 9}, {256, 9}}), false, {}},
        {"dynamic block, repeat past the lengths", dynamicBlock(0, 0, repeatTooFar, {{'H', 9}, {256, 9}}), false, {}},
        {"dynamic block, HLIT 287", dynamicBlock(30, 0, nineBitLiterals(), {}), false, {}},
        {"dynamic block, HDIST 31", dynamicBlock(0, 30, nineBitLiterals(), {}), false, {}},
        {"dynamic block, gap in an incomplete code", dynamicBlock(0, 0, nineBitLiterals(), {{'H', 9}, {257, 9}, {1, 1}, {256, 9}}),
         false, text("H")},
        {"zlib header not skipped", zlibWrapped, false, {}},
        {"bytes after the final block ignored", concat(helloDeflated, text("trailing garbage")), true, hello},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        EXPECT_EQ(inflateRaw(c.input.data(), c.input.size(), out), c.ok);
        EXPECT_EQ(out, c.output);
        Bytes reference;
        EXPECT_EQ(refInflate(c.input, reference), c.ok);
        EXPECT_EQ(reference, c.output);
    }
}

TEST(InflateTest, OverSubscribedCodesDecodeAsTheCanonicalWalk) {
    // Literal lengths: 'A' 1 bit, 'B' 1 bit, 'C' 1 bit, 256 2 bits. The walk numbers A=0, B=1
    // and never reaches C or 256, so every bit is a literal until the input runs out.
    std::vector<std::pair<uint32_t, uint32_t>> symbols = {{18, 65 - 11}, {1, 0}, {1, 0}, {1, 0}, {18, 127}, {18, 39}, {2, 0}, {1, 0}};
    // 65 zeros, A B C, 138 + 50 zeros (symbols 68-255), 256 = 2 bits, distance length 1.
    const Bytes input = dynamicBlock(0, 0, symbols, {{0b0110, 4}});
    Bytes out;
    EXPECT_FALSE(inflateRaw(input.data(), input.size(), out));
    Bytes reference;
    EXPECT_FALSE(refInflate(input, reference));
    EXPECT_EQ(out, reference);
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), text("ABBA"));
    for (uint8_t b : out) EXPECT_TRUE(b == 'A' || b == 'B');
}

// ---------------------------------------------------------------------------------------------
// Differential test on damaged streams.

void expectSameAsReference(const Bytes& input, const Bytes& prefix, const std::string& what) {
    Bytes out = prefix;
    Bytes reference = prefix;
    const bool ok = inflateRaw(input.data(), input.size(), out);
    const bool refOk = refInflate(input, reference);
    ASSERT_EQ(ok, refOk) << what;
    ASSERT_EQ(out.size(), reference.size()) << what;
    ASSERT_TRUE(out == reference) << what;
}

TEST(InflateTest, MatchesBitSerialDecoderOnDamagedStreams) {
    std::mt19937 rng(20240607);
    const int strategies[] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED};
    const Content contents[] = {Content::randomBytes, Content::text, Content::runs, Content::image16, Content::mixture};
    for (int round = 0; round < 4000; ++round) {
        const Content content = contents[rng() % 5];
        const Bytes data = makeData(content, rng() % 6000, static_cast<uint32_t>(rng()));
        const int level = static_cast<int>(rng() % 10);
        const int strategy = strategies[rng() % 5];
        Bytes stream = deflateWithZlib(data, level, strategy, rng() % 4 == 0 ? static_cast<int>(rng() % 3000 + 1) : 0);
        std::string what = "round " + std::to_string(round);
        switch (rng() % 4) {
        case 0:  // truncation
            stream.resize(stream.empty() ? 0 : rng() % stream.size());
            break;
        case 1:  // bit flips, often in the block header where they reshape the codes
        case 2: {
            const uint32_t flips = rng() % 4 + 1;
            for (uint32_t i = 0; i < flips && !stream.empty(); ++i) {
                const size_t at = rng() % 2 == 0 ? rng() % std::min<size_t>(stream.size(), 80) : rng() % stream.size();
                stream[at] = static_cast<uint8_t>(stream[at] ^ (1u << (rng() % 8)));
            }
            break;
        }
        default:  // overwritten bytes
            for (uint32_t i = rng() % 8 + 1; i > 0 && !stream.empty(); --i) stream[rng() % stream.size()] = static_cast<uint8_t>(rng());
            break;
        }
        // Sometimes decode after earlier bytes: they count as history for back-references.
        const Bytes prefix = rng() % 8 == 0 ? makeData(Content::text, rng() % 100 + 1, static_cast<uint32_t>(rng())) : Bytes{};
        expectSameAsReference(stream, prefix, what);
        if (HasFatalFailure()) return;
    }
}

TEST(InflateTest, MatchesBitSerialDecoderOnRandomDynamicBlocks) {
    // Random bits after a dynamic block header: code length codes and literal/length codes are
    // mostly incomplete or over-subscribed, which is where a table can part from the walk.
    std::mt19937 rng(77);
    for (int round = 0; round < 6000; ++round) {
        Bytes stream(rng() % 400 + 1);
        for (auto& b : stream) b = static_cast<uint8_t>(rng());
        const uint32_t mode = rng() % 3;
        if (mode != 0) {
            stream[0] = static_cast<uint8_t>((stream[0] & ~7u) | (mode == 1 ? 5u : 2u));  // dynamic, final or not
            if (stream.size() > 1 && rng() % 2 == 0) stream[1] = static_cast<uint8_t>(stream[1] & 0x3F);  // fewer HDIST
        }
        // Short code length codes make long runs of the same small lengths likely.
        if (stream.size() > 8 && rng() % 2 == 0) {
            for (size_t i = 2; i < 8; ++i) stream[i] = static_cast<uint8_t>(stream[i] & 0x49);
        }
        expectSameAsReference(stream, {}, "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace velmora

// ---------------------------------------------------------------------------------------------
// Streams that shrink far below their first guess, and data sets after bytes that are not history.

namespace velmora {
namespace {

// Long runs with a rare other byte: hundreds of times smaller when deflated.
Bytes sparseData(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes data(size, 0);
    for (size_t i = 0; i < size / 5000; ++i) data[rng() % size] = static_cast<uint8_t>(rng());
    return data;
}

TEST(InflateTest, FarShrunkDamagedStreamsMatchTheBitSerialDecoder) {
    // The first guess runs out, so these are counted first and decoded again into room of the
    // decoded size; history that the output already holds, short or longer than the window,
    // must seed the count as it seeds the decoding.
    std::mt19937 rng(4242);
    for (int round = 0; round < 24; ++round) {
        const Bytes data = sparseData(rng() % (1u << 20) + 200000, static_cast<uint32_t>(rng()));
        Bytes stream = deflateWithZlib(data, static_cast<int>(rng() % 9 + 1), Z_DEFAULT_STRATEGY,
                                       rng() % 3 == 0 ? static_cast<int>(rng() % 70000 + 1) : 0);
        ASSERT_GT(data.size(), stream.size() * 8 + 65536);
        if (round % 3 == 1) stream.resize(rng() % stream.size());
        if (round % 3 == 2) stream[rng() % stream.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        const size_t prefixSize = round % 4 == 0 ? 0 : round % 4 == 1 ? rng() % 100 + 1 : rng() % 60000 + 32768;
        const Bytes prefix = makeData(Content::text, prefixSize, static_cast<uint32_t>(rng()));
        expectSameAsReference(stream, prefix, "round " + std::to_string(round));
        if (HasFatalFailure()) return;
    }
}

Bytes deflateWithDictionary(const Bytes& data, const Bytes& dictionary) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    EXPECT_EQ(deflateSetDictionary(&z, dictionary.data(), static_cast<uInt>(dictionary.size())), Z_OK);
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())) + 64);
    z.next_in = const_cast<Bytes::value_type*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(InflateTest, DataSetDoesNotReachIntoTheBytesBeforeIt) {
    // Back-references into a preset dictionary: inflateRaw takes the output's bytes as that
    // history, inflateDataSet keeps them in front but fails at the first reference to them.
    const Bytes before = makeData(Content::text, 3000, 5);
    Bytes data = Bytes(before.begin() + 1000, before.begin() + 2000);
    const Bytes tail = makeData(Content::text, 500, 6);
    data.insert(data.end(), tail.begin(), tail.end());
    const Bytes stream = deflateWithDictionary(data, before);

    Bytes asHistory = before;
    EXPECT_TRUE(inflateRaw(stream.data(), stream.size(), asHistory));
    Bytes expected = before;
    expected.insert(expected.end(), data.begin(), data.end());
    EXPECT_EQ(asHistory, expected);

    Bytes dataSet = before;
    EXPECT_FALSE(inflateDataSet(stream.data(), stream.size(), dataSet));
    Bytes reference;
    EXPECT_FALSE(refInflate(stream, reference));
    Bytes referenceAfter = before;
    referenceAfter.insert(referenceAfter.end(), reference.begin(), reference.end());
    EXPECT_EQ(dataSet, referenceAfter);
    EXPECT_LT(dataSet.size(), expected.size());
}

TEST(InflateTest, DataSetDecodesAsOnItsOwn) {
    std::mt19937 rng(99);
    for (int round = 0; round < 300; ++round) {
        const Bytes data = makeData(Content::mixture, rng() % 20000, static_cast<uint32_t>(rng()));
        Bytes stream = deflateWithZlib(data, 6, Z_DEFAULT_STRATEGY);
        if (round % 2 == 1 && !stream.empty()) stream[rng() % stream.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        const Bytes before = makeData(Content::text, rng() % 300 + 1, static_cast<uint32_t>(rng()));
        Bytes alone;
        const bool ok = inflateRaw(stream.data(), stream.size(), alone);
        Bytes after = before;
        ASSERT_EQ(inflateDataSet(stream.data(), stream.size(), after), ok);
        Bytes expected = before;
        expected.insert(expected.end(), alone.begin(), alone.end());
        ASSERT_EQ(after, expected) << "round " << round;
    }
}

}  // namespace
}  // namespace velmora
