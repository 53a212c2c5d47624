// decodeJpegLs with hand-made streams (one fault each), its coding parameters, the bit reader and
// the Golomb parameter. Real streams from CharLS are checked in tests/charls/.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "pixel/codec/builtin_codecs.h"
#include "pixel/jpegls/jpegls_bit_reader.h"
#include "pixel/jpegls/jpegls_context.h"
#include "pixel/jpegls/jpegls_parameters.h"
#include "pixel/jpegls/jpegls_regular_mode.h"

namespace velmora::test {
namespace {

using Bytes = std::vector<uint8_t>;

void append(Bytes& out, std::initializer_list<int> bytes) {
    for (int b : bytes) out.push_back(static_cast<uint8_t>(b));
}

void put16(Bytes& out, int value) { append(out, {(value >> 8) & 0xFF, value & 0xFF}); }

Bytes soi() { return {0xFF, 0xD8}; }

void sof55(Bytes& out, int precision, int rows, int columns, int components) {
    append(out, {0xFF, 0xF7});
    put16(out, 6 + 3 * components);
    out.push_back(static_cast<uint8_t>(precision));
    put16(out, rows);
    put16(out, columns);
    out.push_back(static_cast<uint8_t>(components));
    for (int c = 0; c < components; ++c) append(out, {c + 1, 0x11, 0});
}

void lse(Bytes& out, int maxVal, int t1, int t2, int t3, int reset) {
    append(out, {0xFF, 0xF8, 0x00, 0x0D, 0x01});
    for (int v : {maxVal, t1, t2, t3, reset}) put16(out, v);
}

void sos(Bytes& out, int scanComponents, int near, int interleave, int pointTransform = 0) {
    append(out, {0xFF, 0xDA});
    put16(out, 6 + 2 * scanComponents);
    out.push_back(static_cast<uint8_t>(scanComponents));
    for (int c = 0; c < scanComponents; ++c) append(out, {c + 1, 0});
    append(out, {near, interleave, pointTransform});
}

void eoi(Bytes& out) { append(out, {0xFF, 0xD9}); }

// Scan data of a 4-column image of zeros, three lines: every line one run to the line end, no
// terminating 0 bit (4 + 2 + 2 one bits as RUNindex climbs), so FF and a stuffed 00.
constexpr std::initializer_list<int> kZeroLines = {0xFF, 0x00};

// A 3 x 4 grey frame of zeros, 8 bits.
Bytes zeroFrame() {
    Bytes out = soi();
    sof55(out, 8, 3, 4, 1);
    sos(out, 1, 0, 0);
    append(out, kZeroLines);
    eoi(out);
    return out;
}

bool decode(const Bytes& stream, int bitsAllocated, int rows, int columns, int components, Bytes& output) {
    return decodeJpegLs(stream.data(), stream.size(), bitsAllocated, rows, columns, components, output);
}

// ---- Coding parameters ---------------------------------------------------------------------

struct ParameterCase {
    int precision;
    int near;
    jpegls::PresetParameters presets;
    jpegls::CodingParameters expected;  // maxVal, near, t1, t2, t3, reset, range, qbpp, bpp, limit
};

TEST(JpegLsParameters, DefaultsAndPresets) {
    const ParameterCase cases[] = {
        {8, 0, {}, {255, 0, 3, 7, 21, 64, 256, 8, 8, 32}},
        {12, 0, {}, {4095, 0, 18, 67, 276, 64, 4096, 12, 12, 48}},
        {16, 0, {}, {65535, 0, 18, 67, 276, 64, 65536, 16, 16, 64}},
        {8, 2, {}, {255, 2, 9, 17, 35, 64, 52, 6, 8, 32}},
        {2, 0, {}, {3, 0, 2, 3, 3, 64, 4, 2, 2, 20}},        // MAXVAL < 128: bounded by MAXVAL
        {6, 1, {}, {63, 1, 3, 6, 12, 64, 22, 5, 6, 28}},
        {8, 0, {0, 10, 0, 0, 0}, {255, 0, 10, 7, 21, 64, 256, 8, 8, 32}},  // T1 only: T2, T3 stay
        {8, 0, {0, 0, 0, 0, 0}, {255, 0, 3, 7, 21, 64, 256, 8, 8, 32}},    // RESET 0 keeps 64
        {8, 0, {0, 0, 0, 0, 32}, {255, 0, 3, 7, 21, 32, 256, 8, 8, 32}},
        {10, 0, {1000, 0, 0, 0, 0}, {1000, 0, 6, 19, 72, 64, 1001, 10, 10, 40}},
        {16, 3, {4095, 0, 0, 0, 0}, {4095, 3, 27, 82, 297, 64, 586, 10, 12, 48}},
    };
    for (const ParameterCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "P " << c.precision << " NEAR " << c.near << " MAXVAL " << c.presets.maxVal);
        const jpegls::CodingParameters p = jpegls::makeCodingParameters(c.precision, c.near, c.presets);
        const jpegls::CodingParameters& e = c.expected;
        EXPECT_EQ(p.maxVal, e.maxVal);
        EXPECT_EQ(p.t1, e.t1);
        EXPECT_EQ(p.t2, e.t2);
        EXPECT_EQ(p.t3, e.t3);
        EXPECT_EQ(p.reset, e.reset);
        EXPECT_EQ(p.range, e.range);
        EXPECT_EQ(p.qbpp, e.qbpp);
        EXPECT_EQ(p.bpp, e.bpp);
        EXPECT_EQ(p.limit, e.limit);
    }
}

TEST(JpegLsParameters, GolombParameterEqualsTheLoop) {
    for (int32_t n = 1; n <= 300; ++n) {
        for (int64_t a = 0; a <= 5000; a += (a < 600 ? 1 : 37)) {
            int32_t k = 0;
            while ((static_cast<int64_t>(n) << k) < a) ++k;
            ASSERT_EQ(jpegls::golombParameter(n, a), k) << "n " << n << " a " << a;
        }
    }
    for (int32_t n : {1, 2, 3, 255, 256, 32767, 65535, 65536}) {
        for (int64_t a : {int64_t{1} << 20, (int64_t{1} << 33) + 1, jpegls::kMaxA - 1, jpegls::kMaxA}) {
            int32_t k = 0;
            while ((static_cast<int64_t>(n) << k) < a) ++k;
            ASSERT_EQ(jpegls::golombParameter(n, a), k) << "n " << n << " a " << a;
        }
    }
}

// The table is built run by run; every entry must equal quantizeGradient of its difference,
// also for preset thresholds out of order, beyond MAXVAL or below NEAR.
TEST(JpegLsParameters, GradientTableEqualsQuantizeGradient) {
    struct Case {
        int32_t maxVal, near, t1, t2, t3;
    };
    const Case cases[] = {
        {255, 0, 3, 7, 21},       {255, 3, 12, 22, 42},  {65535, 0, 18, 67, 276}, {65535, 10, 48, 117, 346},
        {3, 0, 2, 3, 4},          {1, 0, 1, 1, 1},       {255, 0, 21, 7, 3},      {255, 5, 2, 2, 2},
        {4095, 0, 5000, 9, 9000}, {255, 0, 0, 0, 0},     {100, 200, 1, 2, 3},     {65535, 255, 65535, 65535, 65535},
    };
    for (const Case& c : cases) {
        jpegls::CodingParameters p;
        p.maxVal = c.maxVal;
        p.near = c.near;
        p.t1 = c.t1;
        p.t2 = c.t2;
        p.t3 = c.t3;
        std::vector<int8_t> table;
        ASSERT_TRUE(jpegls::buildGradientTable(p, table));
        ASSERT_EQ(table.size(), 2 * static_cast<size_t>(c.maxVal) + 1);
        for (int32_t d = -c.maxVal; d <= c.maxVal; ++d) {
            ASSERT_EQ(table[static_cast<size_t>(d + c.maxVal)], jpegls::quantizeGradient(p, d))
                << "maxVal " << c.maxVal << " near " << c.near << " t " << c.t1 << "," << c.t2 << "," << c.t3
                << " d " << d;
        }
    }
}

// ---- Bit reader ------------------------------------------------------------------------------

TEST(JpegLsBitReader, StuffedBitsMarkersAndTheEnd) {
    struct Case {
        Bytes data;
        std::vector<int> bits;  // the first bits read
        const char* what;
    };
    const Case cases[] = {
        {{0xA5}, {1, 0, 1, 0, 0, 1, 0, 1, 0, 0, 0}, "most significant first, then 0 bits"},
        {{0xFF, 0x7F, 0x80}, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, "FF, then only seven bits"},
        {{0xFF, 0x00, 0xFF}, {1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 1}, "stuffed 00 gives seven 0 bits"},
        {{0x81, 0xFF, 0xD0, 0xFF}, {1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}, "FF D0 is a marker: the data ends before it"},
        {{0x01, 0xFF}, {0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0}, "FF as the last byte is data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        jpegls::BitReader reader = jpegls::makeBitReader(c.data.data(), c.data.size(), 0);
        for (size_t i = 0; i < c.bits.size(); ++i) ASSERT_EQ(jpegls::readBit(reader), static_cast<uint32_t>(c.bits[i])) << i;
    }
}

TEST(JpegLsBitReader, ZeroRunsLongerThanEightyBitsReadAsDamage) {
    // 80 zero bits and a 1: a prefix of 80.
    Bytes data(10, 0x00);
    data.push_back(0x80);
    jpegls::BitReader reader = jpegls::makeBitReader(data.data(), data.size(), 0);
    EXPECT_EQ(jpegls::readZeroRun(reader), 80);
    // 81 zero bits: damage; exactly 81 bits are consumed, the 1 after them is read next.
    data.assign(10, 0x00);
    data.push_back(0x40);
    reader = jpegls::makeBitReader(data.data(), data.size(), 0);
    EXPECT_EQ(jpegls::readZeroRun(reader), -1);
    EXPECT_EQ(jpegls::readBit(reader), 1u);
    // The end of the data: zero bits for ever.
    reader = jpegls::makeBitReader(data.data(), 0, 0);
    EXPECT_EQ(jpegls::readZeroRun(reader), -1);
    EXPECT_EQ(jpegls::readZeroRun(reader), -1);
    EXPECT_EQ(jpegls::readBits(reader, 16), 0u);
}

// ---- Whole streams ---------------------------------------------------------------------------

TEST(JpegLsDecoder, FlatImageInRunModeWithoutTerminatingBits) {
    Bytes output;
    ASSERT_TRUE(decode(zeroFrame(), 8, 3, 4, 1, output));
    EXPECT_EQ(output, Bytes(12, 0));
    ASSERT_TRUE(decode(zeroFrame(), 16, 3, 4, 1, output));
    EXPECT_EQ(output, Bytes(24, 0));
}

TEST(JpegLsDecoder, MarkerRightAfterTheDataEndsIt) {
    // Without the stuffed byte the FF belongs to EOI: the scan data is empty and decodes from
    // zero bits, which is no longer the flat image, yet still a frame.
    Bytes stream = soi();
    sof55(stream, 8, 3, 4, 1);
    sos(stream, 1, 0, 0);
    eoi(stream);
    Bytes output;
    ASSERT_TRUE(decode(stream, 8, 3, 4, 1, output));
    ASSERT_EQ(output.size(), 12u);
    EXPECT_NE(output, Bytes(12, 0));
}

TEST(JpegLsDecoder, ComponentScansInOrderWithPresetsBetween) {
    // Mode 0: one scan per component, an LSE before the second one, other segments skipped.
    Bytes stream = soi();
    append(stream, {0xFF, 0xE0, 0x00, 0x04, 0x12, 0x34});  // APP0, skipped
    sof55(stream, 8, 3, 4, 4);
    for (int c = 0; c < 4; ++c) {
        if (c == 1) lse(stream, 255, 0, 0, 0, 32);
        sos(stream, 1, 0, 0);
        append(stream, kZeroLines);
    }
    eoi(stream);
    Bytes output;
    ASSERT_TRUE(decode(stream, 8, 3, 4, 4, output));
    EXPECT_EQ(output, Bytes(48, 0));

    // Three components, the third scan missing: EOI comes before the frame is complete.
    Bytes missing = soi();
    sof55(missing, 8, 3, 4, 3);
    for (int c = 0; c < 2; ++c) {
        sos(missing, 1, 0, 0);
        append(missing, kZeroLines);
    }
    eoi(missing);
    EXPECT_FALSE(decode(missing, 8, 3, 4, 3, output));
    EXPECT_TRUE(output.empty());
}

TEST(JpegLsDecoder, NextComponentScanIsSoughtFromWhereTheDataWasRead) {
    // The first scan header carries one byte more than its fields, an FF, and its data starts
    // with FF 00: the FF of the header and the FF of the data are no marker, because the search
    // for the next scan starts at the byte before the reader's position, inside the data.
    Bytes stream = soi();
    sof55(stream, 8, 3, 4, 3);
    for (int c = 0; c < 3; ++c) {
        if (c == 0) {
            append(stream, {0xFF, 0xDA, 0x00, 0x09, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0xFF});
        } else {
            sos(stream, 1, 0, 0);
        }
        append(stream, kZeroLines);
    }
    eoi(stream);
    Bytes output;
    ASSERT_TRUE(decode(stream, 8, 3, 4, 3, output));
    EXPECT_EQ(output, Bytes(36, 0));
}

TEST(JpegLsDecoder, InterleavedScansOfZeros) {
    // Line-interleaved: each line of each component is one full run, RUNindex per component.
    Bytes line = soi();
    sof55(line, 8, 3, 4, 3);
    sos(line, 3, 0, 1);
    // Component runs: line 1: 4 bits each (12), lines 2 and 3: 2 bits each (12): 24 one bits.
    append(line, {0xFF, 0x7F, 0xFF, 0x40});
    eoi(line);
    Bytes output;
    ASSERT_TRUE(decode(line, 8, 3, 4, 3, output));
    EXPECT_EQ(output, Bytes(36, 0));

    // Sample-interleaved: one shared run per line: 4 + 2 + 2 bits.
    Bytes sample = soi();
    sof55(sample, 8, 3, 4, 3);
    sos(sample, 3, 0, 2);
    append(sample, kZeroLines);
    eoi(sample);
    ASSERT_TRUE(decode(sample, 8, 3, 4, 3, output));
    EXPECT_EQ(output, Bytes(36, 0));
}

TEST(JpegLsDecoder, RefusedStreams) {
    struct Case {
        const char* what;
        Bytes stream;
        int bitsAllocated = 8;
        int components = 1;
    };
    auto frame = [](int precision, int rows, int columns, int components) {
        Bytes out = soi();
        sof55(out, precision, rows, columns, components);
        return out;
    };
    auto withScan = [](Bytes out, int ns, int near, int ilv, int pt = 0) {
        sos(out, ns, near, ilv, pt);
        append(out, kZeroLines);
        eoi(out);
        return out;
    };
    Bytes sof3 = soi();
    append(sof3, {0xFF, 0xC3, 0x00, 0x0B, 8, 0, 3, 0, 4, 1, 1, 0x11, 0});
    Bytes truncatedSof = soi();
    append(truncatedSof, {0xFF, 0xF7, 0x00, 0x05, 8, 0, 3, 0xFF, 0xD9});
    Bytes truncatedSos = frame(8, 3, 4, 1);
    append(truncatedSos, {0xFF, 0xDA, 0x00, 0x06, 0x01, 0x01, 0x00, 0x00, 0xFF, 0xD9});
    Bytes truncatedLse = frame(8, 3, 4, 1);
    append(truncatedLse, {0xFF, 0xF8, 0x00, 0x05, 0x01, 0x00, 0xFF, 0xFF, 0xD9});
    Bytes segmentPastEnd = frame(8, 3, 4, 1);
    append(segmentPastEnd, {0xFF, 0xE1, 0x01, 0x00, 0x00, 0x00});
    Bytes eoiFirst = soi();
    append(eoiFirst, {0xFF, 0xD9, 0x00, 0x00});
    Bytes noSof = soi();
    noSof = withScan(noSof, 1, 0, 0);

    const std::vector<Case> cases = {
        {"no SOI", Bytes{0xFF, 0xD9, 0xFF, 0xD8, 0, 0, 0, 0}},
        {"fewer than 6 bytes", Bytes{0xFF, 0xD8, 0xFF, 0xD9, 0}},
        {"empty", Bytes{}},
        {"EOI before the frame", eoiFirst},
        {"segment past the end", segmentPastEnd},
        {"only SOI and a frame header", frame(8, 3, 4, 1)},
        {"SOS before SOF55", noSof},
        {"SOF3 frame: its SOS has no SOF55", withScan(sof3, 1, 0, 0)},
        {"no components", withScan(frame(8, 3, 4, 0), 1, 0, 0), 8, 0},
        {"five components", withScan(frame(8, 3, 4, 5), 1, 0, 0), 8, 5},
        {"precision 1", withScan(frame(1, 3, 4, 1), 1, 0, 0)},
        {"precision 17", withScan(frame(17, 3, 4, 1), 1, 0, 0), 16},
        {"rows differ", withScan(frame(8, 2, 4, 1), 1, 0, 0)},
        {"columns differ", withScan(frame(8, 3, 5, 1), 1, 0, 0)},
        {"components differ", withScan(frame(8, 3, 4, 3), 3, 0, 1)},
        {"point transform", withScan(frame(8, 3, 4, 1), 1, 0, 0, 1)},
        {"ILV 3", withScan(frame(8, 3, 4, 3), 3, 0, 3), 8, 3},
        {"ILV 1 with four components", withScan(frame(8, 3, 4, 4), 4, 0, 1), 8, 4},
        {"ILV 2 with four components", withScan(frame(8, 3, 4, 4), 4, 0, 2), 8, 4},
        {"ILV 1 with a scan of fewer components", withScan(frame(8, 3, 4, 3), 2, 0, 1), 8, 3},
        {"ILV 0 with two components in the scan", withScan(frame(8, 3, 4, 3), 2, 0, 0), 8, 3},
        {"frame header shorter than its fields", truncatedSof},
        {"scan header shorter than its fields", truncatedSos},
        {"preset parameters shorter than their fields", truncatedLse},
        {"cells of fewer than 8 bits", zeroFrame(), 4},
        {"bits allocated 0", zeroFrame(), 0},
        {"negative bits allocated", zeroFrame(), -16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes output{1, 2, 3};
        EXPECT_FALSE(decode(c.stream, c.bitsAllocated, 3, 4, c.components, output));
        EXPECT_TRUE(output.empty());
    }
    Bytes output;
    EXPECT_FALSE(decodeJpegLs(nullptr, 0, 8, 3, 4, 1, output));
}

TEST(JpegLsDecoder, DamagedScanDataStillGivesAFrame) {
    // Every byte value as scan data of a 16-bit frame, and the data cut at every length: the
    // decoder never fails once the headers are sound, and stays within MAXVAL.
    Bytes header = soi();
    lse(header, 1000, 0, 0, 0, 0);
    sof55(header, 16, 5, 7, 1);
    sos(header, 1, 1, 0);
    for (int value = 0; value < 256; ++value) {
        Bytes stream = header;
        for (int i = 0; i < 40; ++i) stream.push_back(static_cast<uint8_t>(value + i * 37));
        for (size_t cut = header.size(); cut <= stream.size(); cut += 5) {
            Bytes part(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
            Bytes output;
            ASSERT_TRUE(decode(part, 16, 5, 7, 1, output)) << value << " " << cut;
            for (size_t i = 0; i < output.size(); i += 2) ASSERT_LE(output[i] | output[i + 1] << 8, 1000);
        }
    }
}

}  // namespace
}  // namespace velmora::test
