// decodeRle: the segment layout, the runs, and the header checks (DICOM PS3.5 Annex G).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "pixel/codec/builtin_codecs.h"

namespace velmora {
namespace {

using Bytes = std::vector<uint8_t>;

// A frame: the 64-byte header with the segment offsets, then the segments as given.
Bytes rleFrame(const std::vector<Bytes>& segments, int headerCount = -1) {
    Bytes out(64, 0);
    const uint32_t count = headerCount < 0 ? static_cast<uint32_t>(segments.size()) : static_cast<uint32_t>(headerCount);
    auto put32 = [&out](size_t at, uint32_t v) {
        for (size_t k = 0; k < 4; ++k) out[at + k] = static_cast<uint8_t>(v >> (8 * k));
    };
    put32(0, count);
    for (size_t i = 0; i < segments.size() && i < 15; ++i) {
        put32(4 + 4 * i, static_cast<uint32_t>(out.size()));
        out.insert(out.end(), segments[i].begin(), segments[i].end());
    }
    return out;
}

// A literal run of the given bytes.
Bytes literal(const Bytes& bytes) {
    Bytes out;
    out.reserve(bytes.size() + 1);
    out.push_back(static_cast<uint8_t>(bytes.size() - 1));
    for (uint8_t b : bytes) out.push_back(b);
    return out;
}

// A replicate run: count copies (2 to 128) of value.
Bytes replicate(int count, uint8_t value) { return {static_cast<uint8_t>(1 - count), value}; }

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

struct LayoutCase {
    const char* name;
    int rows, columns, samplesPerPixel, bytesPerSample;
    std::vector<Bytes> segments;
    Bytes expected;
};

TEST(RleDecoder, SegmentsLandInTheirBytePlanes) {
    const std::vector<LayoutCase> cases = {
        {"8-bit grey", 1, 3, 1, 1, {literal({1, 2, 3})}, {1, 2, 3}},
        {"16-bit grey: segment 0 holds the high bytes", 1, 3, 1, 2,
         {literal({0xA1, 0xA2, 0xA3}), literal({0x01, 0x02, 0x03})},
         {0x01, 0xA1, 0x02, 0xA2, 0x03, 0xA3}},
        {"8-bit RGB: red, green, blue segments", 1, 2, 3, 1,
         {literal({10, 11}), literal({20, 21}), literal({30, 31})},
         {10, 20, 30, 11, 21, 31}},
        {"32-bit grey: most significant byte first", 1, 2, 1, 4,
         {literal({0x40, 0x41}), literal({0x30, 0x31}), literal({0x20, 0x21}), literal({0x10, 0x11})},
         {0x10, 0x20, 0x30, 0x40, 0x11, 0x21, 0x31, 0x41}},
        {"16-bit RGB, odd size 1 x 1", 1, 1, 3, 2,
         {literal({0xA0}), literal({0x0A}), literal({0xB0}), literal({0x0B}), literal({0xC0}), literal({0x0C})},
         {0x0A, 0xA0, 0x0B, 0xB0, 0x0C, 0xC0}},
        {"a replicate run crosses rows", 2, 3, 1, 1, {join({literal({7}), replicate(5, 9)})}, {7, 9, 9, 9, 9, 9}},
        {"a -128 control byte between runs is nothing", 1, 4, 1, 1,
         {join({literal({1, 2}), Bytes{0x80}, replicate(2, 5)})},
         {1, 2, 5, 5}},
        {"a run of 128 copies", 2, 64, 1, 1, {replicate(128, 3)}, Bytes(128, 3)},
        {"data beyond the plane is ignored (trailing pad byte)", 1, 2, 1, 1,
         {join({literal({1, 2}), replicate(4, 8), Bytes{0}})},
         {1, 2}},
        {"a replicate run is cut at the plane's end", 1, 3, 1, 1, {join({literal({1}), replicate(100, 4)})}, {1, 4, 4}},
        {"a literal run is cut at the plane's end", 1, 2, 1, 1, {literal({1, 2, 3, 4})}, {1, 2}},
        {"a short segment leaves the rest of its plane 0", 1, 4, 1, 2,
         {literal({0xA1}), literal({1, 2, 3, 4})},
         {1, 0xA1, 2, 0, 3, 0, 4, 0}},
        {"a literal run cut by the segment's end", 1, 4, 1, 2,
         {Bytes{3, 0xA1, 0xA2}, literal({1, 2, 3, 4})},
         {1, 0xA1, 2, 0xA2, 3, 0, 4, 0}},
        {"a replicate run without its byte ends the segment", 1, 3, 1, 2,
         {join({literal({0xA1}), Bytes{0xFE}}), literal({1, 2, 3})},
         {1, 0xA1, 2, 0, 3, 0}},
        {"an empty image", 0, 5, 1, 1, {Bytes{}}, {}},
    };
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes frame = rleFrame(c.segments);
        Bytes out{1, 2, 3};
        ASSERT_TRUE(decodeRle(frame.data(), frame.size(), c.rows, c.columns, c.samplesPerPixel, c.bytesPerSample, out));
        EXPECT_EQ(out, c.expected);
    }
}

// A large frame is unpacked a piece at a time: runs that straddle the pieces, and a segment that
// ends inside a later piece, come out as in one pass. Expected planes are built run by run here.
TEST(RleDecoder, RunsCarryAcrossLargeFrames) {
    const int rows = 130, columns = 300;  // 39,000 pixels
    const size_t pixels = static_cast<size_t>(rows) * columns;
    Bytes high, highPlane, low, lowPlane;
    uint8_t value = 0;
    // High plane: alternating literal runs of 127 and replicate runs of 113, to the end.
    while (highPlane.size() < pixels) {
        Bytes run;
        for (int i = 0; i < 127; ++i) run.push_back(value++);
        const Bytes encoded = literal(run);
        high.insert(high.end(), encoded.begin(), encoded.end());
        highPlane.insert(highPlane.end(), run.begin(), run.end());
        const Bytes repeat = replicate(113, value);
        high.insert(high.end(), repeat.begin(), repeat.end());
        highPlane.insert(highPlane.end(), 113, value++);
    }
    highPlane.resize(pixels);
    // Low plane: replicate runs of 128 until just past the second piece, then a literal run cut by
    // the data's end; the rest of the plane is 0.
    while (lowPlane.size() < 33000) {
        const Bytes repeat = replicate(128, value);
        low.insert(low.end(), repeat.begin(), repeat.end());
        lowPlane.insert(lowPlane.end(), 128, value++);
    }
    low.insert(low.end(), {99, 1, 2, 3});
    lowPlane.insert(lowPlane.end(), {1, 2, 3});
    lowPlane.resize(pixels, 0);

    const Bytes frame = rleFrame({high, low});
    Bytes out;
    ASSERT_TRUE(decodeRle(frame.data(), frame.size(), rows, columns, 1, 2, out));
    ASSERT_EQ(out.size(), 2 * pixels);
    size_t wrong = 0;
    for (size_t k = 0; k < pixels; ++k) wrong += out[2 * k] != lowPlane[k] || out[2 * k + 1] != highPlane[k];
    EXPECT_EQ(wrong, 0u);
}

// The last segment runs to the end of the frame data, the others to the next offset.
TEST(RleDecoder, SegmentEndsAreTheNextOffsetAndTheDataEnd) {
    Bytes frame = rleFrame({literal({0xA1, 0xA2}), literal({1})});
    // A literal of two more bytes after segment 1's run: read as part of it, since it is the last.
    frame.insert(frame.end(), {1, 2, 3});
    Bytes out;
    ASSERT_TRUE(decodeRle(frame.data(), frame.size(), 1, 2, 1, 2, out));
    EXPECT_EQ(out, (Bytes{1, 0xA1, 2, 0xA2}));
}

TEST(RleDecoder, HeaderFailures) {
    struct Case {
        const char* name;
        Bytes frame;
        int rows, columns, samplesPerPixel, bytesPerSample;
    };
    Bytes beyond = rleFrame({literal({1}), literal({2})});
    beyond[8] = 200;  // segment 1 starts beyond the data
    Bytes backwards = rleFrame({literal({1}), literal({2})});
    backwards[4] = 67;  // segment 0 starts after segment 1
    const Bytes sixteen = rleFrame(std::vector<Bytes>(16, literal({1})));
    const std::vector<Case> cases = {
        {"no data", {}, 1, 1, 1, 1},
        {"63 bytes", Bytes(63, 0), 1, 1, 1, 1},
        {"2 segments for 8-bit RGB", rleFrame({literal({1}), literal({2})}), 1, 1, 3, 1},
        {"3 segments for 16-bit grey", rleFrame({literal({1}), literal({2}), literal({3})}), 1, 1, 1, 2},
        {"16 segments", sixteen, 1, 1, 4, 4},
        {"an offset beyond the data", beyond, 1, 1, 1, 2},
        {"an offset before the previous one", backwards, 1, 1, 1, 2},
        {"no bytes per sample (fewer than 8 bits allocated)", rleFrame({}), 1, 1, 1, 0},
        {"negative rows", rleFrame({literal({1})}), -1, 1, 1, 1},
        {"negative columns", rleFrame({literal({1})}), 1, -2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out{1};
        EXPECT_FALSE(decodeRle(c.frame.empty() ? nullptr : c.frame.data(), c.frame.size(), c.rows, c.columns,
                               c.samplesPerPixel, c.bytesPerSample, out));
        EXPECT_TRUE(out.empty());
    }
}

// 1-bit frames: one segment of the packed bits, or of a byte per sample (repacked, non-zero is 1).
TEST(RleDecoder, OneBitFrames) {
    struct Case {
        const char* name;
        int rows, columns;
        Bytes frame;
        bool ok;
        Bytes expected;
    };
    const std::vector<Case> cases = {
        {"packed, 4 x 5", 4, 5, rleFrame({literal({0xA5, 0x3C, 0x0F})}), true, {0xA5, 0x3C, 0x0F}},
        {"packed, short: the rest is 0", 4, 5, rleFrame({literal({0xA5})}), true, {0xA5, 0x00, 0x00}},
        {"packed, padding byte beyond the frame", 2, 4, rleFrame({literal({0x81, 0x00})}), true, {0x81}},
        {"a byte per sample", 2, 5,
         rleFrame({join({literal({1, 0, 0, 7, 1}), replicate(3, 0), literal({0, 1})})}), true, {0x19, 0x02}},
        {"two segments", 2, 4, rleFrame({literal({1}), literal({2})}), false, {}},
        {"offset beyond the data", 2, 4, [] {
             Bytes f = rleFrame({literal({1})});
             f[4] = 200;
             return f;
         }(), false, {}},
        {"63 bytes", 2, 4, Bytes(63, 0), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out{9};
        EXPECT_EQ(decodeRleBits(c.frame.data(), c.frame.size(), c.rows, c.columns, out), c.ok);
        EXPECT_EQ(out, c.expected);
    }
}

// Sizes come from the caller; a frame too large to hold is refused, not attempted.
TEST(RleDecoder, HugeFrameIsRefusedCleanly) {
    const Bytes frame = rleFrame({replicate(2, 1), replicate(2, 2), replicate(2, 3), replicate(2, 4)});
    Bytes out;
    if (sizeof(size_t) == 4) {
        EXPECT_FALSE(decodeRle(frame.data(), frame.size(), 65535, 65535, 1, 4, out));
    } else {
        // 2^31 x 2^31 x 4 bytes does not fit in 64 bits.
        EXPECT_FALSE(decodeRle(frame.data(), frame.size(), INT32_MAX, INT32_MAX, 2, 2, out));
    }
    EXPECT_TRUE(out.empty());
}

}  // namespace
}  // namespace velmora
