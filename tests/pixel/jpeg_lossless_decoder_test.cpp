// decodeJpegLossless on hand-made streams: prediction rules, restarts, point transform, output
// layout, tolerated damage and every header failure.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "pixel/codec/builtin_codecs.h"
#include "tests/pixel/jpeg_lossless_streams.h"

namespace velmora::test {
namespace {

// The decoded 16-bit samples (bitsAllocated 16).
std::vector<uint16_t> decode16(const Bytes& stream, int rows, int columns, int components, bool& ok) {
    // If decoding fails, out comes back empty (Failures checks that), so the returned vector is
    // empty as well and a caller has to look at ok to learn why.
    Bytes out;
    ok = decodeJpegLossless(stream.data(), stream.size(), 16, rows, columns, components, out);
    std::vector<uint16_t> samples(out.size() / 2);
    // Each sample is stored low byte first, and << binds tighter than |. Bytes 34 01 give 0x34 |
    // 0x01 << 8 = 0x134.
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<uint16_t>(out[2 * i] | out[2 * i + 1] << 8);
    return samples;
}

// Every predictor, precision, point transform, component count and restart interval: the decoded
// samples are the encoded ones shifted left by the point transform.
TEST(JpegLosslessDecoder, RoundTripsEveryPredictorAndRestartLayout) {
    // mt19937 with a fixed seed yields the same sequence on every run, so a combination that fails
    // can be reproduced from its trace alone.
    std::mt19937 random(11);
    int checked = 0;
    for (int predictor = 0; predictor <= 7; ++predictor) {
        for (int precision : {2, 8, 12, 16}) {
            for (int pointTransform : {0, 1, 3}) {
                // Drops only P 2 with Pt 3. At least one bit must remain, because the first
                // prediction is 1 << (P - Pt - 1) and a negative shift is undefined.
                if (pointTransform >= precision) continue;
                for (int components : {1, 3, 4}) {
                    // With 7 columns these mean no restarts, one per pixel, mid-row, exactly one
                    // row, and longer than a row. Interval 9 restarts at pixels 9, 18 and 27,
                    // which are columns 2, 4 and 6, so the first line after a restart wraps across
                    // two rows. Intervals 1 and 3 need more than eight markers, so the marker
                    // number also wraps from 7 to 0.
                    for (int restartInterval : {0, 1, 3, 7, 9}) {
                        LosslessImage image;
                        image.precision = precision;
                        image.rows = 5;
                        image.columns = 7;
                        image.components = components;
                        image.predictor = predictor;
                        image.pointTransform = pointTransform;
                        image.restartInterval = restartInterval;
                        const int bits = precision - pointTransform;
                        for (int i = 0; i < image.rows * image.columns * components; ++i) {
                            // The encoder takes samples already reduced by the point transform, so
                            // only P - Pt bits are kept. P 12 with Pt 3 leaves 9 bits, a mask of
                            // 511.
                            image.samples.push_back(static_cast<uint16_t>(random() & ((1u << bits) - 1)));
                        }
                        SCOPED_TRACE("predictor " + std::to_string(predictor) + " P " + std::to_string(precision) +
                                     " Pt " + std::to_string(pointTransform) + " Nf " + std::to_string(components) +
                                     " Ri " + std::to_string(restartInterval));
                        bool ok = false;
                        const std::vector<uint16_t> decoded =
                            decode16(losslessStream(image), image.rows, image.columns, components, ok);
                        ASSERT_TRUE(ok);
                        // Must hold before the loop below, which indexes image.samples by
                        // positions in decoded.
                        ASSERT_EQ(decoded.size(), image.samples.size());
                        for (size_t i = 0; i < decoded.size(); ++i) {
                            // The shifted value still fits the precision: 511 << 3 = 4088 is below
                            // 4096 for P 12, Pt 3. The cast only undoes the promotion to int.
                            ASSERT_EQ(decoded[i], static_cast<uint16_t>(image.samples[i] << pointTransform)) << i;
                        }
                        ++checked;
                    }
                }
            }
        }
    }
    // Catches an edit to the loops or the skip that would leave nothing tested. As written, 8
    // predictors, 11 pairs of precision and point transform, 3 component counts and 5 intervals
    // make 1320 streams.
    EXPECT_GT(checked, 0);
}

// A stream of one component from explicit differences.
Bytes streamOf(int precision, int rows, int columns, int predictor, int pointTransform, int restartInterval,
               const Bytes& entropy) {
    // The entropy bytes must be coded with standardTable, since that is the table this stream
    // defines in slot 0. An interval of 0 writes no DRI segment at all.
    Bytes stream = kSoi;
    if (restartInterval != 0) stream = concat({stream, dri(restartInterval)});
    return concat({stream, dht(0x00, standardTable()), sof3(precision, rows, columns), sos({0}, predictor, pointTransform),
                   entropy, kEoi});
}

// n must be 0 to 7. An n of 8 would give FF D8, which is SOI and not a restart marker.
Bytes restartMarker(int n) { return {0xFF, static_cast<uint8_t>(0xD0 + n)}; }

// Each case feeds chosen differences to the decoder, so the expected samples reveal which
// prediction was added. The differences skip entropyOf and its own copy of the rules, so a mistake
// shared by encoder and decoder would still show here.
TEST(JpegLosslessDecoder, PredictionRules) {
    struct Case {
        const char* name;
        int precision, rows, columns, predictor, pointTransform, restartInterval;
        Bytes entropy;
        std::vector<uint16_t> expected;
    };
    // With Pt 2 the arithmetic runs on reduced samples: 1 << (12 - 2 - 1) = 512, then 517, and
    // shifting by 2 gives 2048 and 2068. In the category 16 case 32768 + 32768 wraps to 0, then 0
    // + 32768 = 32768, then 32767. In the Ri = 3 case pixel 3 restarts at 128 + 3 = 131, and pixel
    // 4 is in column 0 but still within X pixels of the restart, so it is 0 + 4. For predictor 5,
    // dividing by 2 instead of shifting would give -1 and a last sample of 137.
    const std::vector<Case> cases = {
        {"P 12: the first prediction is 2048", 12, 1, 2, 1, 0, 0, entropyOfDifferences({0, 5}), {2048, 2053}},
        {"P 12, Pt 2: prediction 512, samples shifted left by 2", 12, 1, 2, 1, 2, 0, entropyOfDifferences({0, 5}),
         {2048, 2068}},
        {"P 8, predictor 2 without restarts: column 0 from above", 8, 2, 2, 2, 0, 0,
         entropyOfDifferences({0, 5, 1, 2}), {128, 133, 129, 135}},
        {"Ri = X: every row is a first line", 8, 2, 2, 2, 0, 2,
         concat({entropyOfDifferences({0, 5}), restartMarker(0), entropyOfDifferences({1, 2})}), {128, 133, 129, 131}},
        {"Ri = 3, X = 2: a restart mid-row, column 0 of its first line predicted by 0", 8, 3, 2, 4, 0, 3,
         concat({entropyOfDifferences({0, 1, 2}), restartMarker(0), entropyOfDifferences({3, 4, 5})}),
         // row 2 column 1: Ra 4 + Rb 131 - Rc 130 + 5
         {128, 129, 130, 131, 4, 10}},
        {"category 16 adds 32768 without extra bits", 16, 1, 3, 1, 0, 0, entropyOfDifferences({32768, 32768, -1}),
         {0, 32768, 32767}},
        {"predictor 0 predicts 0 past the first line", 8, 2, 2, 0, 0, 0, entropyOfDifferences({0, 1, 2, 3}),
         {128, 129, 130, 3}},
        {"predictor 5 shifts a negative difference arithmetically", 8, 2, 2, 5, 0, 0,
         entropyOfDifferences({0, -3, 10, 0}),  // Ra 138 + ((Rb 125 - Rc 128) >> 1) = 138 - 2
         {128, 125, 138, 136}},
        {"sums wrap modulo 65536", 16, 1, 2, 1, 0, 0, entropyOfDifferences({32767, 1}), {65535, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool ok = false;
        const Bytes stream = streamOf(c.precision, c.rows, c.columns, c.predictor, c.pointTransform,
                                      c.restartInterval, c.entropy);
        // This call also sets ok, so the check of ok has to come after it. EXPECT lets the
        // remaining cases run after a mismatch.
        EXPECT_EQ(decode16(stream, c.rows, c.columns, 1, ok), c.expected);
        EXPECT_TRUE(ok);
    }
}

TEST(JpegLosslessDecoder, OutputLayoutByBitsAllocated) {
    // The first prediction is 0x800, so the first difference is 0x134 - 0x800 = -1740. The second
    // is 0xE00 - 0x134 = 3276, added to the left neighbour.
    const Bytes stream = streamOf(12, 1, 2, 1, 0, 0, entropyOfDifferences({0x34 - 0x800 + 0x100, 0x0E00 - 0x0134}));
    // Samples 0x134 and 0xE00 (precision 12).
    struct Case {
        int bitsAllocated;
        Bytes expected;
    };
    // Below 16 bits one byte per sample is written and the high byte is dropped, so 0x134 becomes
    // 0x34. From 16 bits up the samples stay packed as 16-bit values at the front and zeros fill
    // the rest: 24 bits give 2 * 3 = 6 bytes, of which 4 hold samples. They are not spread out one
    // per cell.
    const std::vector<Case> cases = {
        {8, {0x34, 0x00}},
        {12, {0x34, 0x00}},
        {16, {0x34, 0x01, 0x00, 0x0E}},
        {24, {0x34, 0x01, 0x00, 0x0E, 0, 0}},
        {32, {0x34, 0x01, 0x00, 0x0E, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bitsAllocated);
        Bytes out;
        ASSERT_TRUE(decodeJpegLossless(stream.data(), stream.size(), c.bitsAllocated, 1, 2, 1, out));
        EXPECT_EQ(out, c.expected);
    }
}

// Marker-level variations that are accepted, and what they decode to.
TEST(JpegLosslessDecoder, AcceptedStreamLayouts) {
    const Bytes data = entropyOfDifferences({1, 2, 3});
    // Everything from SOF3 on is shared, so most cases differ only in what precedes the frame
    // header.
    const Bytes tail = concat({sof3(8, 1, 3), sos({0}, 1, 0), data, kEoi});
    const Bytes table = dht(0x00, standardTable());
    // The length field reads 20: segment counts the 18 payload bytes and its own two, but not the
    // marker.
    Bytes shortDht = segment(0xC4, Bytes(18, 0));  // 20 bytes in all: passed over
    // Two tables in one segment: the decoder must step over 1 + 16 + 17 bytes to reach the second.
    // The high four bits of the first byte select the class, so 0x10 is AC slot 0 and must not
    // replace DC slot 0.
    Bytes acAndDc = segment(0xC4, concat({dhtPayload(0x10, otherTable()), dhtPayload(0x00, standardTable())}));
    struct Case {
        const char* name;
        Bytes stream;
    };
    // Using otherTable by mistake would show. The data starts 0011 0101, which standardTable reads
    // as 001 1 and then 010 1, while otherTable reads 00 1 and then 10101, category 8. With
    // fullTable the three differences are 111 1, 0 10 and 0 11, and the padded last byte is FF, so
    // a stuffed 00 follows it.
    const std::vector<Case> cases = {
        {"plain", concat({kSoi, table, tail})},
        {"APP0, COM, DQT and a DAC before SOF3", concat({kSoi, segment(0xE0, {'J', 'F', 'I', 'F', 0}), segment(0xFE, {'x'}),
                                                       segment(0xDB, Bytes(65, 1)), segment(0xCC, {0x00, 0x11}), table, tail})},
        {"fill bytes, stray bytes, FF 00, FF 01 and RSTn between segments",
         concat({kSoi, {0x12, 0xFF, 0xFF, 0x00, 0xFF, 0x01, 0xFF, 0xD3}, table, tail})},
        {"a JPG (C8) segment", concat({kSoi, segment(0xC8, {1, 2}), table, tail})},
        {"a DHT shorter than 21 bytes is passed over", concat({kSoi, shortDht, table, tail})},
        {"an AC table beside the DC table", concat({kSoi, acAndDc, tail})},
        {"the table given twice: the second counts", concat({kSoi, dht(0x00, otherTable()), table, tail})},
        {"a DRI of 0 means no restarts", concat({kSoi, dri(0), table, tail})},
        {"a table that fills the code space exactly, its all-ones code used",
         concat({kSoi, dht(0x00, fullTable()), sof3(8, 1, 3), sos({0}, 1, 0), entropyOfDifferences({1, 2, 3}, fullTable()),
                 kEoi})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        ASSERT_TRUE(decodeJpegLossless(c.stream.data(), c.stream.size(), 8, 1, 3, 1, out));
        // The first prediction is 128 and predictor 1 adds up the differences: 128 + 1, 129 + 2,
        // 131 + 3.
        EXPECT_EQ(out, (Bytes{129, 131, 134}));
    }
}

TEST(JpegLosslessDecoder, DamagedEntropyDataDecodesAsZeroBits) {
    // standardTable codes category 0 as 000: zero bits are differences of 0. The first byte holds
    // difference 1 whole and the code and first extra bit of difference 2.
    const Bytes data = entropyOfDifferences({1, 2, 3, 4});
    struct Case {
        const char* name;
        Bytes entropy;
        Bytes expected;
    };
    // After the cut, the missing second extra bit of difference 2 reads as 0, which happens to be
    // its true value, hence 131. If the trailing FF were taken as data, that bit would be 1, the
    // difference 3 and the sample 132. In the marker case a full copy of the data follows FF C4
    // and must not be read.
    const std::vector<Case> cases = {
        {"data cut after the first byte", Bytes(data.begin(), data.begin() + 1), {129, 131, 131, 131}},
        {"no data at all", {}, {128, 128, 128, 128}},
        {"a marker in the data", concat({Bytes(data.begin(), data.begin() + 1), {0xFF, 0xC4}, data}),
         {129, 131, 131, 131}},
        {"FF as the last byte", concat({Bytes(data.begin(), data.begin() + 1), {0xFF}}), {129, 131, 131, 131}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No EOI: the stream ends with the data.
        const Bytes stream = concat({kSoi, dht(0x00, standardTable()), sof3(8, 1, 4), sos({0}, 1, 0), c.entropy});
        Bytes out;
        ASSERT_TRUE(decodeJpegLossless(stream.data(), stream.size(), 8, 1, 4, 1, out));
        EXPECT_EQ(out, c.expected);
    }
}

// A missing restart marker: the search skips to the next one, and when there is none the
// position stays where a bit-at-a-time reader would have stopped.
TEST(JpegLosslessDecoder, MissingRestartMarker) {
    LosslessImage image;
    image.rows = 3;
    image.columns = 4;
    // With predictor 1 and a restart at every row, no row depends on another, so losing one
    // interval leaves the others decodable.
    image.predictor = 1;
    image.restartInterval = 4;
    image.samples = {10, 20, 30, 40, 200, 190, 180, 170, 5, 255, 0, 128};
    const Bytes full = losslessStream(image);
    // Remove the first RST (FF D0).
    Bytes damaged;
    // Inside entropy data an FF is followed by a stuffed 00, so FF D0 can only be the marker. The
    // next restart is FF D1 and stays.
    for (size_t i = 0; i < full.size(); ++i) {
        if (full[i] == 0xFF && i + 1 < full.size() && full[i + 1] == 0xD0) {
            ++i;
            continue;
        }
        damaged.push_back(full[i]);
    }
    // Proves that exactly one two-byte marker was removed.
    ASSERT_EQ(damaged.size() + 2, full.size());
    bool ok = false;
    const std::vector<uint16_t> decoded = decode16(damaged, 3, 4, 1, ok);
    ASSERT_TRUE(ok);
    // At pixel 4 the search finds FF D1, so the second row receives the third interval's data (5,
    // 255, 0, 128) and 200 to 170 are lost. The third row finds no marker and reads zero bits: 128
    // from the first prediction, then repeated from the left.
    EXPECT_EQ(decoded, (std::vector<uint16_t>{10, 20, 30, 40, 5, 255, 0, 128, 128, 128, 128, 128}));
}

// A restart every pixel and no marker in 60000 bytes of data: each search would scan to the end
// again; the decoder remembers that nothing follows and finishes in linear time.
TEST(JpegLosslessDecoder, RestartsWithoutMarkersStayLinear) {
    const int side = 1024;
    // Rescanning 60000 bytes for each of 1048576 pixels would take about 63 billion steps.
    const Bytes stream = concat({kSoi, dri(1), dht(0x00, standardTable()), sof3(8, side, side), sos({0}, 1, 0),
                                 Bytes(60000, 0x00)});
    Bytes out;
    ASSERT_TRUE(decodeJpegLossless(stream.data(), stream.size(), 8, side, side, 1, out));
    // Each pixel starts an interval, so its prediction is 128, and 000 is a difference of 0. The
    // result is the same whether the bits come from the data or from past its end.
    EXPECT_EQ(out, Bytes(static_cast<size_t>(side) * side, 128));
}

// Restart search from the exact byte position: a stuffed FF 00 right before the marker, and
// padding that leaves whole unread bytes in the reader's look-ahead.
TEST(JpegLosslessDecoder, RestartAfterStuffedBytes) {
    std::mt19937 random(5);
    for (int trial = 0; trial < 40; ++trial) {
        LosslessImage image;
        image.precision = 16;
        image.rows = 6;
        image.columns = 5;
        // 7 and 6 share no factor, so the 40 trials are 40 different pairs of predictor and
        // interval. With 5 columns the intervals fall short of a row, match it or exceed it.
        image.predictor = 1 + trial % 7;
        image.restartInterval = 1 + trial % 6;
        // Large values give long codes, long extra bits, and many FF bytes.
        for (int i = 0; i < image.rows * image.columns; ++i) image.samples.push_back(static_cast<uint16_t>(random()));
        bool ok = false;
        EXPECT_EQ(decode16(losslessStream(image), image.rows, image.columns, 1, ok), image.samples);
        EXPECT_TRUE(ok);
    }
}

// A failure must return false and also leave the output empty, whether it is found in a header or
// while decoding the data.
TEST(JpegLosslessDecoder, Failures) {
    const Bytes table = dht(0x00, standardTable());
    const Bytes data = entropyOfDifferences({1, 2, 3});
    // For cases where only the frame or scan header is at fault. Cases that alter the tables or
    // the order of segments build their stream by hand.
    auto stream = [&](const Bytes& frame, const Bytes& scan) { return concat({kSoi, table, frame, scan, data, kEoi}); };
    const Bytes goodFrame = sof3(8, 1, 3);
    const Bytes goodScan = sos({0}, 1, 0);
    Bytes tooManySymbols = dhtPayload(0x00, standardTable());
    // Payload byte 0 is the class and destination and bytes 1 to 16 are the counts, so this is the
    // count of 16-bit codes.
    tooManySymbols[1 + 15] = 255;  // 17 + 255 symbols
    // Supplies all 272 declared symbols, so the segment is long enough and cannot fail for being
    // cut short.
    tooManySymbols.resize(17 + 272, 0);
    Bytes symbolsPastSegment = dhtPayload(0x00, standardTable());
    // The counts still declare 17 symbols but 16 remain. segment computes the length from the
    // shortened payload, so the 17th would have to come from the next segment.
    symbolsPastSegment.pop_back();
    Bytes shortSof = sof3(8, 1, 3);
    shortSof[3] = 9;  // length 9: the component entry is cut
    shortSof.resize(2 + 9);
    Bytes shortSos = goodScan;
    shortSos[3] = 6;  // Ss, Se and Ah/Al cut
    shortSos.resize(2 + 6);
    // A table whose only code is 16 bits long; the data holds none of it.
    TableDefinition longOnly;
    // The single code is sixteen 0 bits, and the data F0 F0 F0 starts with 1 bits, so no length
    // from 1 to 16 matches.
    longOnly.counts[15] = 1;
    longOnly.symbols = {0};
    TableDefinition category17;
    // The only code is a single 0 bit, and the data's first bit is 0, so the first difference
    // would select category 17.
    category17.counts[0] = 1;
    category17.symbols = {17};
    // One code more than the code space holds: refused, as libjpeg refuses it (and the DCT decoder).
    TableDefinition overFull = fullTable();
    // One code of 1 bit, one of 2 and three of 3 take 1/2 + 1/4 + 3/8 = 9/8 of the code space. The
    // extra symbol keeps the symbol list as long as the counts say.
    overFull.counts[2] = 3;
    overFull.symbols.push_back(4);
    struct Case {
        const char* name;
        Bytes stream;
        int bitsAllocated = 8;
        // The defaults describe goodFrame, so a case names its sizes only when the caller's
        // expectation has to differ or the frame has more components.
        int rows = 1, columns = 3, samples = 1;
    };
    // Some faults are refused even though the scan could do without the bad part: destination 4
    // and the over-full AC table both stand before a valid DC table.
    const std::vector<Case> cases = {
        {"empty", {}},
        {"no SOI", concat({{0xFF, 0xD9}, table, goodFrame, goodScan, data})},
        {"only SOI and two bytes", {0xFF, 0xD8, 0xFF, 0xD9}},
        {"EOI before the scan", concat({kSoi, table, goodFrame, kEoi, goodScan, data})},
        {"the data ends before the scan", concat({kSoi, table, goodFrame})},
        {"a segment running past the end", concat({kSoi, table, Bytes(goodFrame.begin(), goodFrame.end() - 1)})},
        {"SOF0", stream(sof(0xC0, 8, 1, 3, {0x11}), goodScan)},
        {"SOF1", stream(sof(0xC1, 8, 1, 3, {0x11}), goodScan)},
        {"SOF11 (arithmetic lossless)", stream(sof(0xCB, 8, 1, 3, {0x11}), goodScan)},
        {"five components", stream(sof(0xC3, 8, 1, 3, Bytes(5, 0x11)), sos(Bytes(4, 0), 1, 0))},
        {"no components", stream(sof(0xC3, 8, 1, 3, {}), goodScan)},
        {"sampling 22h, 11h, 11h", stream(sof(0xC3, 8, 1, 3, {0x22, 0x11, 0x11}), sos({0, 0, 0}, 1, 0)), 8, 1, 3, 3},
        {"SOF3 too short for its components", stream(shortSof, goodScan)},
        {"SOS without SOF3", concat({kSoi, table, goodScan, data})},
        {"SOS with fewer components than the frame", stream(sof3(8, 1, 3, 3), sos({0, 0}, 1, 0)), 8, 1, 3, 3},
        {"SOS too short for its parameters", stream(goodFrame, shortSos)},
        {"predictor 8", stream(goodFrame, sos({0}, 8, 0))},
        {"precision 1", stream(sof3(1, 1, 3), goodScan)},
        {"precision 17", stream(sof3(17, 1, 3), goodScan)},
        {"point transform equal to the precision", stream(goodFrame, sos({0}, 1, 8))},
        {"rows differ", stream(goodFrame, goodScan), 8, 2, 3, 1},
        {"columns differ", stream(goodFrame, goodScan), 8, 1, 4, 1},
        {"components differ", stream(goodFrame, goodScan), 8, 1, 3, 3},
        {"table slot 1 undefined", stream(goodFrame, sos({1}, 1, 0))},
        {"table slot 4", stream(goodFrame, sos({4}, 1, 0))},
        {"DHT with more than 256 symbols", concat({kSoi, segment(0xC4, tooManySymbols), goodFrame, goodScan, data})},
        {"DHT symbols past the segment", concat({kSoi, segment(0xC4, symbolsPastSegment), goodFrame, goodScan, data})},
        {"DHT destination 4", concat({kSoi, dht(0x04, standardTable()), table, goodFrame, goodScan, data})},
        {"an over-full DC table", concat({kSoi, dht(0x00, overFull), goodFrame, goodScan, data})},
        {"an over-full AC table beside the DC table", concat({kSoi, dht(0x10, overFull), table, goodFrame, goodScan, data})},
        {"DRI without its value", concat({kSoi, segment(0xDD, {}), table, goodFrame, goodScan, data})},
        {"no code within 16 bits", concat({kSoi, dht(0x00, longOnly), goodFrame, goodScan, {0xF0, 0xF0, 0xF0}})},
        {"a difference category above 16", concat({kSoi, dht(0x00, category17), goodFrame, goodScan, data})},
        {"fewer than 8 bits allocated", stream(goodFrame, goodScan), 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts non-empty, so the check below proves that a failure clears the caller's buffer
        // and does not merely leave it alone.
        Bytes out{1, 2};
        // data() of an empty vector may or may not be null, so the empty case passes null with
        // size 0 explicitly.
        EXPECT_FALSE(decodeJpegLossless(c.stream.empty() ? nullptr : c.stream.data(), c.stream.size(), c.bitsAllocated,
                                        c.rows, c.columns, c.samples, out));
        EXPECT_TRUE(out.empty());
    }
}

// Y and X as large as the frame header allows: refused before anything is allocated on 32-bit
// hosts, decoded (from zero bits) or refused cleanly on 64-bit ones.
TEST(JpegLosslessDecoder, LargestFrameIsHandledCleanly) {
    // The output would be 65535 * 65535 * 4 samples of 2 bytes, 34358689800 bytes, which a 4-byte
    // size_t cannot hold. The size therefore has to be checked before it is multiplied out in
    // size_t.
    const Bytes stream = concat({kSoi, dht(0x00, standardTable()), sof3(16, 65535, 65535, 4), sos({0, 0, 0, 0}, 1, 0)});
    Bytes out;
    if (sizeof(size_t) == 4) {
        EXPECT_FALSE(decodeJpegLossless(stream.data(), stream.size(), 16, 65535, 65535, 4, out));
        EXPECT_TRUE(out.empty());
    }
    // 64-bit hosts would need 34 GB; that is not attempted here.
}

}  // namespace
}  // namespace velmora::test
