// Fragment gathering, encapsulated frames through the system codecs, and the portable system
// codecs themselves (JPEG made with libjpeg's encoder, PNG assembled byte by byte with zlib).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>

#ifdef _WIN32
#include "tests/pixel/wic_jpeg_encoder.h"  // MinGW has no libjpeg
#else
#include "tests/pixel/libjpeg_encoder.h"
#endif

#include "pixel/codec/codec_dispatch.h"
#include "pixel/frame/frame_extraction.h"
#include "pixel/system/system_codec.h"
#include "tests/pixel/pixel_fixtures.h"
#include "tests/support/wine.h"
#include "support/grey_frames.h"

namespace velmora::test {
namespace {

// ---- Encoders for fixtures ------------------------------------------------------------------

#ifndef _WIN32
// JPEG baseline from 8-bit grey (components 1) or RGB (components 3) pixels, with libjpeg's
// default sampling (colour 2 x 2, as most cameras write it).
std::string encodeJpeg(int width, int height, int components, const std::vector<uint8_t>& pixels, int quality) {
    JpegEncodeOptions options;
    options.quality = quality;
    options.lumaHorizontal = options.lumaVertical = components == 3 ? 2 : 1;
    const std::vector<uint8_t> stream = encodeJpeg8(width, height, components, pixels, options);
    return std::string(stream.begin(), stream.end());
}
#endif

void chunk(std::string& png, const char* type, const std::string& data) {
    auto be32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) png.push_back(static_cast<char>((v >> shift) & 0xFF));
    };
    be32(static_cast<uint32_t>(data.size()));
    const std::string body = std::string(type, 4) + data;
    png += body;
    be32(static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
}

// PNG (ISO/IEC 15948) with filter type 0 on every row; rows are given already packed.
std::string encodePng(uint32_t width, uint32_t height, int bitDepth, int colourType, const std::string& packedRows,
                      const std::string& palette = {}) {
    std::string png = "\x89PNG\r\n\x1a\n";
    std::string header;
    for (uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<char>((v >> shift) & 0xFF));
    }
    header += std::string{static_cast<char>(bitDepth), static_cast<char>(colourType), 0, 0, 0};
    chunk(png, "IHDR", header);
    if (!palette.empty()) chunk(png, "PLTE", palette);
    const size_t rowBytes = packedRows.size() / height;
    std::string filtered;
    for (uint32_t y = 0; y < height; ++y) filtered += '\0' + packedRows.substr(y * rowBytes, rowBytes);
    uLongf compressedSize = compressBound(static_cast<uLong>(filtered.size()));
    std::string compressed(compressedSize, '\0');
    compress(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize,
             reinterpret_cast<const Bytef*>(filtered.data()), static_cast<uLong>(filtered.size()));
    compressed.resize(compressedSize);
    chunk(png, "IDAT", compressed);
    chunk(png, "IEND", "");
    return png;
}

struct Decoded {
    bool ok = false;
    int32_t width = -1;
    int32_t height = -1;
    bool isGrey = false;
    std::vector<uint8_t> pixels;
};

Decoded decode(const std::string& bytes) {
    Decoded d;
    d.ok = decodeWithSystemCodec(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), d.width, d.height,
                                 d.isGrey, d.pixels);
    return d;
}

// ---- gatherFrameBytes --------------------------------------------------------------------

TEST(GatherFrameBytes, ConcatenatesInListOrderAndChecksBounds) {
    DicomFile file;
    file.bytes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    struct Case {
        const char* name;
        std::vector<FragmentRef> fragments;
        bool ok;
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {"three fragments in list order", {{6, 2}, {0, 3}, {8, 2}}, true, {6, 7, 0, 1, 2, 8, 9}},
        {"no fragments", {}, true, {}},
        {"empty fragment at the end", {{10, 0}}, true, {}},
        {"second fragment one byte past the end", {{0, 2}, {9, 2}}, false, {}},
        {"offset past the end", {{11, 0}}, false, {}},
        {"offset near 2^64", {{0xFFFFFFFFFFFFFFF0ull, 0x20}}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> out = {42};
        EXPECT_EQ(gatherFrameBytes(file, c.fragments, out), c.ok);
        if (c.ok) EXPECT_EQ(out, c.expected);
    }
}

// ---- Encapsulated frames through the system codecs ---------------------------------------

std::vector<uint8_t> flatGrey(int width, int height) {
    // 8 x 8 blocks of constant value survive JPEG exactly at quality 100.
    std::vector<uint8_t> pixels(static_cast<size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) pixels[static_cast<size_t>(y * width + x)] = static_cast<uint8_t>(40 + 50 * ((x / 8 + y / 8) % 4));
    }
    return pixels;
}

TEST(ExtractEncapsulated, JpegThroughTheSystemCodec) {
    const std::vector<uint8_t> grey = flatGrey(16, 8);
    const std::string jpeg = encodeJpeg(16, 8, 1, grey, 100);
    Image image;
    image.rows = 8;
    image.columns = 16;
    image.bitsAllocated = image.bitsStored = 8;
    image.slope = "2";
    image.intercept = "-10";
    image.frames = 2;
    // Frame 0 in one fragment; frame 1 the same stream in three fragments (even-sized, so
    // that no padding byte comes between them).
    const size_t third = (jpeg.size() / 3) & ~size_t{1};
    Loaded loaded;
    load(encapsulatedFile(image, {jpeg, jpeg.substr(0, third), jpeg.substr(third, third), jpeg.substr(2 * third)},
                          kJpegBaseline),
         loaded);
    ASSERT_TRUE(loaded.description.isEncapsulated);
    const std::vector<FragmentRef>& all = loaded.description.pixelData->fragments;
    ASSERT_EQ(all.size(), 5u);
    const FrameFragmentIndex index = {{all[1]}, {all[2], all[3], all[4]}};

    for (int32_t number : {0, 1}) {
        SCOPED_TRACE(number);
        FrameBuffer frame;
        ASSERT_TRUE(extractFrame(loaded.file, loaded.description, index, number, frame));
        EXPECT_FALSE(frame.isColour);
        ASSERT_EQ(greySampleCount(frame), grey.size());
        for (size_t i = 0; i < grey.size(); ++i) EXPECT_EQ(greySample(frame, i), grey[i] * 2.0f - 10.0f) << i;
    }
    FrameBuffer frame;
    EXPECT_FALSE(extractFrame(loaded.file, loaded.description, index, 2, frame));
    EXPECT_FALSE(extractFrame(loaded.file, loaded.description, index, -1, frame));

    FrameFragmentIndex outside = {{FragmentRef{loaded.file.bytes.size() - 4, 8}}};
    EXPECT_FALSE(extractFrame(loaded.file, loaded.description, outside, 0, frame));
    FrameFragmentIndex empty = {{}};
    EXPECT_FALSE(extractFrame(loaded.file, loaded.description, empty, 0, frame));

    // A decoded size other than Rows x Columns fails.
    for (auto [rows, columns] : {std::pair{8, 15}, std::pair{9, 16}}) {
        Image other = image;
        other.rows = rows;
        other.columns = columns;
        Loaded mismatched;
        load(encapsulatedFile(other, {jpeg}, kJpegBaseline), mismatched);
        const FrameFragmentIndex single = {{mismatched.description.pixelData->fragments[1]}};
        EXPECT_FALSE(extractFrame(mismatched.file, mismatched.description, single, 0, frame));
    }
}

TEST(ExtractEncapsulated, ColourJpegComesBackAsRgb) {
    std::vector<uint8_t> rgb;
    for (int i = 0; i < 16 * 16; ++i) rgb.insert(rgb.end(), {200, 40, 90});
    const std::string jpeg = encodeJpeg(16, 16, 3, rgb, 95);  // stored as YCbCr (JFIF)
    Image image;
    image.rows = image.columns = 16;
    image.samplesPerPixel = 3;
    image.bitsAllocated = image.bitsStored = 8;
    image.photometric = "YBR_FULL_422";  // plays no part on this route
    Loaded loaded;
    load(encapsulatedFile(image, {jpeg}, "1.2.840.10008.1.2.4.51"), loaded);
    const FrameFragmentIndex index = {{loaded.description.pixelData->fragments[1]}};
    FrameBuffer frame;
    ASSERT_TRUE(extractFrame(loaded.file, loaded.description, index, 0, frame));
    ASSERT_TRUE(frame.isColour);
    ASSERT_EQ(frame.rgb.size(), rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) EXPECT_NEAR(frame.rgb[i], rgb[i], 3) << i;
}

// The built-in route never falls back to the system codecs: a JPEG Baseline stream labelled
// RLE Lossless is handed to the RLE decoder only.
TEST(ExtractEncapsulated, BuiltInRouteIsNotRetriedWithSystemCodecs) {
    const std::string jpeg = encodeJpeg(16, 8, 1, flatGrey(16, 8), 100);
    Image image;
    image.rows = 8;
    image.columns = 16;
    image.bitsAllocated = image.bitsStored = 8;
    Loaded loaded;
    load(encapsulatedFile(image, {jpeg}, kRle), loaded);
    const FrameFragmentIndex index = {{loaded.description.pixelData->fragments[1]}};
    FrameBuffer frame;
    EXPECT_FALSE(extractFrame(loaded.file, loaded.description, index, 0, frame));
}

// ---- The portable system codecs ----------------------------------------------------------

struct PngCase {
    const char* name;  // also the test name: letters, digits and underscores
    std::string png;
    bool isGrey;
    std::vector<uint8_t> expected;
};

const std::vector<PngCase>& pngCases() {
    static const std::vector<PngCase> cases = [] {
        std::string palette;  // 256 entries: i -> (i, 255 - i, 0)
        for (int i = 0; i < 256; ++i) palette += std::string{static_cast<char>(i), static_cast<char>(255 - i), 0};
        auto luma = [](int r, int g, int b) {
            return static_cast<uint8_t>((299 * r + 587 * g + 114 * b + 500) / 1000);
        };
        return std::vector<PngCase>{
            {"Grey8", encodePng(3, 1, 8, 0, raw({0, 128, 255})), true, {0, 128, 255}},
            {"Grey16ReducedWithRounding", encodePng(3, 1, 16, 0, raw({0x00, 0x80, 0xFF, 0xFF, 0x12, 0x7F})), true,
             {0, 255, 0x12}},
            {"Indexed8With256EntriesIsLuma", encodePng(3, 1, 8, 3, raw({0, 100, 255}), palette), true,
             {luma(0, 255, 0), luma(100, 155, 0), luma(255, 0, 0)}},
            {"Grey4IsColour", encodePng(2, 1, 4, 0, raw({0x3F})), false, {0x33, 0x33, 0x33, 0xFF, 0xFF, 0xFF}},
            // 1-bit grey is the black-and-white format, one of the grey formats.
            {"Grey1IsBlackAndWhiteGrey", encodePng(2, 1, 1, 0, raw({0x80})), true, {255, 0}},
            {"Indexed2IsColour", encodePng(2, 1, 2, 3, raw({0x40}), palette.substr(0, 12)), false,
             {1, 254, 0, 0, 255, 0}},
            {"Rgb8", encodePng(1, 2, 8, 2, raw({1, 2, 3, 4, 5, 6})), false, {1, 2, 3, 4, 5, 6}},
            {"Rgb16", encodePng(1, 1, 16, 2, raw({0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00})), false, {255, 0, 128}},
            {"RgbaDropsAlpha", encodePng(1, 1, 8, 6, raw({9, 8, 7, 0})), false, {9, 8, 7}},
            {"GreyWithAlphaIsColour", encodePng(1, 1, 8, 4, raw({77, 10})), false, {77, 77, 77}},
        };
    }();
    return cases;
}

class PngGreyColourDecision : public ::testing::TestWithParam<size_t> {};

TEST_P(PngGreyColourDecision, Decodes) {
    const PngCase& c = pngCases()[GetParam()];
#ifdef _WIN32
    // wine 8's format converter cannot copy indexed, sub-byte or 16-bit formats to 8-bit grey
    // or 24-bit colour (CopyPixels: WINCODEC_ERR_UNSUPPORTEDOPERATION); Windows can. The
    // IHDR's bit depth and colour type sit at bytes 24 and 25.
    if ((c.png[24] != 8 || c.png[25] == 3) && test::runningUnderWine()) {
        GTEST_SKIP() << "wine's WIC cannot convert this PNG format (" << c.name << ")";
    }
#endif
    const Decoded d = decode(c.png);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.isGrey, c.isGrey);
    EXPECT_EQ(d.pixels, c.expected);
    EXPECT_EQ(static_cast<size_t>(d.width) * static_cast<size_t>(d.height) * (c.isGrey ? 1 : 3), d.pixels.size());
}

INSTANTIATE_TEST_SUITE_P(SystemCodec, PngGreyColourDecision, ::testing::Range<size_t>(0, pngCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return pngCases()[info.param].name; });

TEST(SystemCodec, JpegGreyAndColour) {
    const std::vector<uint8_t> grey = flatGrey(24, 16);
    Decoded d = decode(encodeJpeg(24, 16, 1, grey, 100));
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.isGrey);
    EXPECT_EQ(d.width, 24);
    EXPECT_EQ(d.height, 16);
    EXPECT_EQ(d.pixels, grey);

    std::vector<uint8_t> rgb;
    for (int i = 0; i < 8 * 8; ++i) rgb.insert(rgb.end(), {10, 120, 250});
    d = decode(encodeJpeg(8, 8, 3, rgb, 100));
    ASSERT_TRUE(d.ok);
    EXPECT_FALSE(d.isGrey);
    ASSERT_EQ(d.pixels.size(), rgb.size());
    for (size_t i = 0; i < rgb.size(); ++i) EXPECT_NEAR(d.pixels[i], rgb[i], 2) << i;
}

TEST(SystemCodec, FrameMustHaveTheRequiredSize) {
    const std::string jpeg = encodeJpeg(24, 16, 1, flatGrey(24, 16), 100);
    const std::string png = encodePng(3, 1, 8, 0, raw({0, 128, 255}));
    struct Case {
        const std::string* stream;
        int32_t width, height;
        bool ok;
    };
    for (const Case c : {Case{&jpeg, 24, 16, true}, Case{&jpeg, 16, 24, false}, Case{&jpeg, 24, 17, false},
                         Case{&jpeg, 0, 0, false}, Case{&jpeg, -24, 16, false}, Case{&png, 3, 1, true},
                         Case{&png, 1, 3, false}, Case{&png, 3, 2, false}}) {
        bool isGrey = false;
        std::vector<uint8_t> pixels{1, 2, 3};
        EXPECT_EQ(decodeFrameWithSystemCodec(reinterpret_cast<const uint8_t*>(c.stream->data()), c.stream->size(),
                                             c.width, c.height, isGrey, pixels),
                  c.ok)
            << c.width << "x" << c.height;
        EXPECT_EQ(pixels.size(), c.ok ? static_cast<size_t>(c.width * c.height) : 0u);
    }
}

TEST(SystemCodec, DamagedInputFailsCleanly) {
    const std::string jpeg = encodeJpeg(16, 8, 1, flatGrey(16, 8), 90);
    const std::string png = encodePng(3, 1, 8, 0, raw({0, 128, 255}));
    std::string badCrc = png;
    badCrc[badCrc.size() - 14] ^= 0x55;  // inside the IDAT data
    std::string badHeader = jpeg;
    badHeader[3] = static_cast<char>(0xC3);  // SOF3 lossless marker instead of APP0: no 8-bit path
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"JPEG signature only", raw({0xFF, 0xD8})},
        {"JPEG cut inside the header", jpeg.substr(0, 40)},
        {"PNG signature only", png.substr(0, 8)},
        {"PNG cut inside IHDR", png.substr(0, 20)},
        {"PNG cut inside IDAT", png.substr(0, png.size() - 16)},
        {"PNG with a damaged IDAT", badCrc},
        {"bitmap signature", "BM" + std::string(60, '\0')},
        {"JPEG with a broken marker segment", badHeader},
        {"PNG of zero width", encodePng(0, 1, 8, 0, "")},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        const Decoded d = decode(bytes);
#ifdef _WIN32
        // The system PNG decoder need not verify chunk CRCs; the damage lies in the IDAT's CRC,
        // so a decoder that skips the check must still return the intact image.
        if (bytes == badCrc && d.ok) {
            EXPECT_EQ(d.pixels, std::vector<uint8_t>({0, 128, 255}));
            continue;
        }
#endif
        EXPECT_FALSE(d.ok);
        EXPECT_TRUE(d.pixels.empty());
    }
    int32_t width = 0;
    int32_t height = 0;
    bool isGrey = false;
    std::vector<uint8_t> out;
    EXPECT_FALSE(decodeWithSystemCodec(nullptr, 0, width, height, isGrey, out));
}

// 12-bit extended JPEG (pydicom's JPGExtended.dcm) is outside the 8-bit library: false, no exit.
// The frame itself decodes, through the built-in decoder.
TEST(SystemCodec, TwelveBitJpegFails) {
    const std::filesystem::path path = "/usr/lib/python3/dist-packages/pydicom/data/test_files/JPGExtended.dcm";
    if (!std::filesystem::exists(path)) GTEST_SKIP() << "pydicom test data not installed";
    DicomFile file;
    ASSERT_TRUE(loadDicomFile(path.u16string(), file));
    ImageDescription description;
    ASSERT_TRUE(readImageDescription(file, description));
    const FrameFragmentIndex index = buildFrameFragmentIndex(file, description.pixelData, description.numberOfFrames);
    ASSERT_EQ(index.size(), 1u);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(gatherFrameBytes(file, index[0], bytes));
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0xFF);
    int32_t width = 0;
    int32_t height = 0;
    bool isGrey = false;
    std::vector<uint8_t> out;
    EXPECT_FALSE(decodeWithSystemCodec(bytes.data(), bytes.size(), width, height, isGrey, out));
    // extractFrame routes such frames to the built-in DCT decoder instead.
    FrameBuffer frame;
    ASSERT_TRUE(extractFrame(file, description, index, 0, frame));
    EXPECT_EQ(greySampleCount(frame), static_cast<size_t>(description.rows) * static_cast<size_t>(description.columns));
}

}  // namespace
}  // namespace velmora::test
