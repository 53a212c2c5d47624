// The sequential DCT decoder: 8-bit streams made and decoded by libjpeg-turbo (the decoders must
// agree within +-1 per sample), header checks that fail before any allocation, and damaged
// entropy-coded data. 12-bit streams are checked against DCMTK by tests/oracle/test_jpeg12_dcmtk.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include "tests/pixel/libjpeg_encoder.h"
#endif

#include "pixel/codec/builtin_codecs.h"
#include "pixel/frame/frame_extraction.h"
#include "pixel/jpeg/jpeg_segments.h"
#include "tests/pixel/pixel_fixtures.h"
#include "support/grey_frames.h"

namespace velmora::test {
namespace {

std::vector<uint8_t> streamOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// An 8 x 8 grey stream of the given precision, every quantiser 1, one DC difference of +15 and
// an end of block: a flat block of 2048 + 2 (12-bit) or 128 + 2 (8-bit). The DC table has
// dcCodes codes of length 1, the first for category 4 (the rest for category 0).
std::string flatStream(int precision, int dcCodes = 1) {
    std::string s = raw({0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00}) + std::string(64, '\x01');
    s += raw({0xFF, 0xC1, 0x00, 0x0B, precision, 0x00, 0x08, 0x00, 0x08, 0x01, 0x01, 0x11, 0x00});
    // DC: code '0' for category 4; AC: one code '0' for end of block.
    s += raw({0xFF, 0xC4, 0x00, 0x13 + dcCodes, 0x00, dcCodes}) + std::string(15, '\0') + raw({0x04}) +
         std::string(static_cast<size_t>(dcCodes - 1), '\0');
    s += raw({0xFF, 0xC4, 0x00, 0x14, 0x10, 0x01}) + std::string(15, '\0') + raw({0x00});
    s += raw({0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00});
    s += raw({0x7B, 0xFF, 0xD9});  // 0 1111 0, padded with ones
    return s;
}

bool decodeDct(const std::vector<uint8_t>& stream, int bitsAllocated, int rows, int columns, int components,
               std::vector<uint8_t>& output) {
    return decodeJpegDct(stream.data(), stream.size(), bitsAllocated, rows, columns, components, output);
}

// Smooth shading with edges and a little noise: every kind of block, flat and busy.
std::vector<uint8_t> testPicture(int width, int height, int components) {
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * components);
    uint32_t seed = 12345;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (int c = 0; c < components; ++c) {
                seed = seed * 1103515245u + 12345u;
                int value = (x * 255) / width / (c + 1) + ((y * 3) % 97) + static_cast<int>((seed >> 16) % 23);
                if ((x / 13 + y / 11 + c) % 3 == 0) value = 255 - value;
                pixels[(static_cast<size_t>(y) * width + x) * components + c] =
                    static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
            }
        }
    }
    return pixels;
}

#ifndef _WIN32

// libjpeg-turbo's decode with its defaults (accurate integer IDCT, interpolated upsampling),
// components as the stream declares them.
std::vector<uint8_t> referenceDecode(const std::vector<uint8_t>& stream) {
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, stream.data(), static_cast<unsigned long>(stream.size()));
    jpeg_read_header(&info, TRUE);
    jpeg_start_decompress(&info);
    const size_t rowBytes = static_cast<size_t>(info.output_width) * static_cast<size_t>(info.output_components);
    std::vector<uint8_t> out(rowBytes * info.output_height);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.data() + info.output_scanline * rowBytes;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

TEST(JpegDctDecoder, EightBitStreamsMatchLibjpegTurbo) {
    struct Case {
        const char* name;
        int width, height, components;
        JpegEncodeOptions options;
    };
    const std::vector<Case> cases = {
        {"grey q90", 64, 48, 1, {90, 0, 1, 1, true, false}},
        {"grey q50 odd size", 37, 29, 1, {50, 0, 1, 1, true, false}},
        {"grey q100 optimised", 70, 33, 1, {100, 0, 1, 1, true, true}},
        {"grey q75 restart 3", 131, 67, 1, {75, 3, 1, 1, true, false}},
        {"grey q20 restart 1", 40, 40, 1, {20, 1, 1, 1, true, false}},
        {"YCbCr 4:4:4 q90", 48, 40, 3, {90, 0, 1, 1, true, false}},
        {"YCbCr 4:2:2 q85 odd size", 53, 31, 3, {85, 0, 2, 1, true, false}},
        {"YCbCr 4:2:0 q75 odd size", 77, 45, 3, {75, 0, 2, 2, true, false}},
        {"YCbCr 4:2:0 q95 restart 2", 96, 64, 3, {95, 2, 2, 2, true, true}},
        {"YCbCr 4:2:2 q60 restart 5", 100, 21, 3, {60, 5, 2, 1, true, false}},
        {"RGB components (Adobe) q90", 45, 23, 3, {90, 0, 1, 1, false, false}},
        {"YCbCr 4:2:0 two columns", 2, 9, 3, {90, 0, 2, 2, true, false}},
        {"grey one pixel", 1, 1, 1, {90, 0, 1, 1, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> pixels = testPicture(c.width, c.height, c.components);
        const std::vector<uint8_t> stream = encodeJpeg8(c.width, c.height, c.components, pixels, c.options);
        const std::vector<uint8_t> expected = referenceDecode(stream);
        std::vector<uint8_t> output;
        ASSERT_TRUE(decodeDct(stream, 8, c.height, c.width, c.components, output));
        ASSERT_EQ(output.size(), expected.size());
        size_t differing = 0;
        int largest = 0;
        for (size_t i = 0; i < output.size(); ++i) {
            const int difference = std::abs(int{output[i]} - int{expected[i]});
            if (difference != 0) ++differing;
            largest = std::max(largest, difference);
        }
        EXPECT_LE(largest, 1);
        // Grey samples come from the same integer inverse DCT: exact. Colour adds upsampling and
        // the colour equations: most samples exact.
        if (c.components == 1) {
            EXPECT_EQ(differing, 0u);
        } else {
            EXPECT_LT(differing * 2, output.size());
        }
    }
}

TEST(JpegDctDecoder, SixteenBitCellsHoldEightBitSamplesLowByteFirst) {
    const std::vector<uint8_t> pixels = testPicture(24, 16, 1);
    const std::vector<uint8_t> stream = encodeJpeg8(24, 16, 1, pixels, {});
    const std::vector<uint8_t> expected = referenceDecode(stream);
    std::vector<uint8_t> output;
    ASSERT_TRUE(decodeDct(stream, 16, 16, 24, 1, output));
    ASSERT_EQ(output.size(), expected.size() * 2);
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(output[2 * i], expected[i]);
        ASSERT_EQ(output[2 * i + 1], 0);
    }
}

TEST(JpegDctDecoder, HeaderThatDisagreesWithTheDataSetFails) {
    const std::vector<uint8_t> stream = encodeJpeg8(32, 24, 1, testPicture(32, 24, 1), {});
    const std::vector<uint8_t> colour = encodeJpeg8(32, 24, 3, testPicture(32, 24, 3), {});
    struct Case {
        const char* name;
        const std::vector<uint8_t>* stream;
        int bitsAllocated, rows, columns, components;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"matching", &stream, 8, 24, 32, 1, true},
        {"rows differ", &stream, 8, 25, 32, 1, false},
        {"columns differ", &stream, 8, 24, 31, 1, false},
        {"three samples for a grey stream", &stream, 8, 24, 32, 3, false},
        {"one sample for a colour stream", &colour, 8, 24, 32, 1, false},
        {"bits allocated 0", &stream, 0, 24, 32, 1, false},
        {"bits allocated 40", &stream, 40, 24, 32, 1, false},
        {"bits allocated 32", &stream, 32, 24, 32, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> output{1, 2, 3};
        EXPECT_EQ(decodeDct(*c.stream, c.bitsAllocated, c.rows, c.columns, c.components, output), c.ok);
        if (c.ok) {
            EXPECT_EQ(output.size(), static_cast<size_t>(c.rows) * c.columns * c.components * (c.bitsAllocated / 8));
        } else {
            EXPECT_TRUE(output.empty());
        }
    }
}

// Finds the first occurrence of marker FF m.
size_t markerAt(const std::vector<uint8_t>& stream, uint8_t marker) {
    for (size_t i = 0; i + 1 < stream.size(); ++i) {
        if (stream[i] == 0xFF && stream[i + 1] == marker) return i;
    }
    return std::string::npos;
}

TEST(JpegDctDecoder, TruncatedEntropyDataKeepsWhatWasDecodedAndGreysTheRest) {
    const int width = 64;
    const int height = 64;
    const std::vector<uint8_t> stream = encodeJpeg8(width, height, 1, testPicture(width, height, 1), {});
    const std::vector<uint8_t> whole = referenceDecode(stream);
    const size_t scanStart = markerAt(stream, 0xDA);
    ASSERT_NE(scanStart, std::string::npos);
    // Cut halfway through the entropy-coded data.
    std::vector<uint8_t> cut(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>((scanStart + stream.size()) / 2));
    std::vector<uint8_t> output;
    ASSERT_TRUE(decodeDct(cut, 8, height, width, 1, output));
    ASSERT_EQ(output.size(), whole.size());
    // The first block row decoded as before; the last one is the zero level.
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < width; ++x) ASSERT_EQ(output[static_cast<size_t>(y) * width + x], whole[static_cast<size_t>(y) * width + x]);
    }
    for (int y = height - 8; y < height; ++y) {
        for (int x = 0; x < width; ++x) ASSERT_EQ(output[static_cast<size_t>(y) * width + x], 128);
    }
}

TEST(JpegDctDecoder, DamagedRestartIntervalDoesNotSpreadToTheNext) {
    const int width = 64;
    const int height = 16;
    // One interval per block row of 8 units.
    const std::vector<uint8_t> stream = encodeJpeg8(width, height, 1, testPicture(width, height, 1), {90, 8, 1, 1, true, false});
    const std::vector<uint8_t> whole = referenceDecode(stream);
    const size_t restart = markerAt(stream, 0xD0);
    ASSERT_NE(restart, std::string::npos);
    // Overwrite the start of the first interval with an invalid code: ones throughout.
    std::vector<uint8_t> damaged = stream;
    const size_t scanData = markerAt(stream, 0xDA) + 2 + (stream[markerAt(stream, 0xDA) + 2] << 8 | stream[markerAt(stream, 0xDA) + 3]);
    for (size_t i = scanData; i < scanData + 6 && i < restart; ++i) damaged[i] = 0xFE;
    std::vector<uint8_t> output;
    ASSERT_TRUE(decodeDct(damaged, 8, height, width, 1, output));
    for (int y = 8; y < height; ++y) {
        for (int x = 0; x < width; ++x) ASSERT_EQ(output[static_cast<size_t>(y) * width + x], whole[static_cast<size_t>(y) * width + x]);
    }
}

#endif  // _WIN32

TEST(JpegDctDecoder, HandMadeStreamsGiveTheirFlatBlock) {
    for (const auto& [precision, value] : {std::pair{12, 2050}, std::pair{8, 130}}) {
        SCOPED_TRACE(precision);
        std::vector<uint8_t> output;
        ASSERT_TRUE(decodeDct(streamOf(flatStream(precision)), 16, 8, 8, 1, output));
        ASSERT_EQ(output.size(), 128u);
        for (size_t i = 0; i < 64; ++i) ASSERT_EQ(output[2 * i] | output[2 * i + 1] << 8, value);
    }
    std::vector<uint8_t> output;
    EXPECT_FALSE(decodeDct(streamOf(flatStream(12)), 8, 8, 8, 1, output));  // 12 bits do not fit one byte
}

// The one Huffman policy of the JPEG decoders: a table that fills the code space exactly decodes,
// one whose counts overflow it is refused (the lossless decoder's cases are in its own tests).
TEST(JpegDctDecoder, HuffmanTablesMustFitTheCodeSpace) {
    std::vector<uint8_t> output;
    ASSERT_TRUE(decodeDct(streamOf(flatStream(12, 2)), 16, 8, 8, 1, output));  // '0' and '1': full
    EXPECT_EQ(output[0] | output[1] << 8, 2050);
    EXPECT_FALSE(decodeDct(streamOf(flatStream(12, 3)), 16, 8, 8, 1, output));  // three 1-bit codes
    EXPECT_TRUE(output.empty());
}

// JPEG Extended frames whose frame header says 12 bits reach this decoder through extractFrame;
// other JPEG frames keep going to the system codecs, which cannot decode 12-bit samples.
TEST(JpegDctDecoder, TwelveBitJpegExtendedFramesAreRoutedHere) {
    struct Case {
        const char* name;
        const char* syntax;
        int rows;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"JPEG Extended, 12-bit", "1.2.840.10008.1.2.4.51", 8, true},
        {"JPEG Extended, 12-bit, Rows disagree", "1.2.840.10008.1.2.4.51", 9, false},
        {"JPEG Baseline UID with a 12-bit stream", "1.2.840.10008.1.2.4.50", 8, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        image.rows = c.rows;
        image.columns = 8;
        image.bitsAllocated = 16;
        image.bitsStored = 12;
        image.slope = "2";
        image.intercept = "-1000";
        Loaded loaded;
        load(encapsulatedFile(image, {flatStream(12)}, c.syntax), loaded);
        const FrameFragmentIndex index = {{loaded.description.pixelData->fragments[1]}};
        FrameBuffer frame;
        ASSERT_EQ(extractFrame(loaded.file, loaded.description, index, 0, frame), c.ok);
        if (!c.ok) continue;
        ASSERT_EQ(greySampleCount(frame), 64u);
        for (float sample : greyFloats(frame)) ASSERT_EQ(sample, 2050.0f * 2 - 1000);
    }
}

TEST(JpegDctDecoder, StreamsOfOtherProcessesOrWithoutScanFail) {
    struct Case {
        const char* name;
        std::string stream;
    };
    // SOI, a frame header of 8 x 8 grey, then what the case adds.
    const std::string soi = std::string("\xFF\xD8", 2);
    auto frame = [](char marker, char precision) {
        return std::string("\xFF", 1) + marker + std::string("\x00\x0B", 2) + precision +
               std::string("\x00\x08\x00\x08\x01\x01\x11\x00", 8);
    };
    const std::vector<Case> cases = {
        {"empty", ""},
        {"no SOI", std::string("\xFF\xD9\xFF\xD9", 4)},
        {"SOI and EOI only", soi + std::string("\xFF\xD9", 2)},
        {"frame without scan", soi + frame('\xC0', 8) + std::string("\xFF\xD9", 2)},
        {"progressive frame", soi + frame('\xC2', 8)},
        {"lossless frame", soi + frame('\xC3', 8)},
        {"arithmetic frame", soi + frame('\xC9', 8)},
        {"precision 16", soi + frame('\xC1', 16)},
        {"segment longer than the data", soi + std::string("\xFF\xC4\x40\x00\x00", 5)},
        {"scan without frame", soi + std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00", 10)},
        {"scan with undefined tables",
         soi + frame('\xC0', 8) + std::string("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x00\xFF\xD9", 13)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> output;
        EXPECT_FALSE(decodeDct(streamOf(c.stream), 8, 8, 8, 1, output));
        EXPECT_TRUE(output.empty());
    }
}

TEST(JpegDctDecoder, SequentialPrecisionIsReadFromTheFrameHeader) {
    const std::string soi = std::string("\xFF\xD8", 2);
    const std::string app0 = std::string("\xFF\xE0\x00\x04\x00\x00", 6);
    auto frame = [](char marker, char precision) {
        return std::string("\xFF", 1) + marker + std::string("\x00\x0B", 2) + precision +
               std::string("\x00\x08\x00\x08\x01\x01\x11\x00", 8);
    };
    struct Case {
        const char* name;
        std::string stream;
        int precision;
    };
    const std::vector<Case> cases = {
        {"SOF1 12-bit after APP0", soi + app0 + frame('\xC1', 12), 12},
        {"SOF0 8-bit", soi + frame('\xC0', 8), 8},
        {"lossless SOF3", soi + frame('\xC3', 12), 0},
        {"not JPEG", "DICM", 0},
        {"cut before the precision", soi + std::string("\xFF\xC1\x00\x0B", 4), 0},
        {"scan before any frame", soi + std::string("\xFF\xDA\x00\x02", 4) + frame('\xC1', 12), 0},
    };
    // The precision of a sequential (SOF0, SOF1) frame header, 0 without one: what routes a frame.
    auto sequentialPrecision = [](const std::vector<uint8_t>& bytes) {
        JpegFrameHeader frame;
        if (!findJpegFrameHeader(bytes.data(), bytes.size(), frame)) return 0;
        return frame.marker == 0xC0 || frame.marker == 0xC1 ? frame.precision : 0;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sequentialPrecision(streamOf(c.stream)), c.precision);
    }
}

}  // namespace
}  // namespace velmora::test
