// Native frame extraction: stored samples, the grey loops, frame selection, failures, colour, palette.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "pixel/frame/frame_extraction.h"
#include "pixel/image/colour_models.h"
#include "pixel/image/sample_source.h"
#include "tests/pixel/pixel_fixtures.h"
#include "support/grey_frames.h"

namespace velmora::test {
namespace {

TEST(ReadStoredSample, LayoutsMasksAndSigns) {
    struct Case {
        const char* name;
        int32_t bitsAllocated;
        int32_t bitsStored;
        int32_t pixelRepresentation;
        bool bigEndian;
        std::string bytes;  // the sample at index 1 follows a filler sample at index 0
        double expected;
    };
    const std::vector<Case> cases = {
        {"16/12 signed, 0FFFh", 16, 12, 1, false, raw({0xFF, 0x0F}), -1},
        {"16/12 unsigned, 0FFFh", 16, 12, 0, false, raw({0xFF, 0x0F}), 4095},
        {"16/12 signed, F800h masked to 800h", 16, 12, 1, false, raw({0x00, 0xF8}), -2048},
        {"16/12 unsigned, F800h masked to 800h", 16, 12, 0, false, raw({0x00, 0xF8}), 2048},
        {"16/16 signed top bit", 16, 16, 1, false, raw({0x00, 0x80}), -32768},
        {"16/16 unsigned top bit", 16, 16, 0, false, raw({0x00, 0x80}), 32768},
        {"16/0 masks everything", 16, 0, 1, false, raw({0xFF, 0xFF}), 0},
        {"16/20: no mask, no sign", 16, 20, 1, false, raw({0xFF, 0xFF}), 65535},
        {"16 big endian", 16, 16, 0, true, raw({0x01, 0x02}), 258},
        {"16/12 big endian signed", 16, 12, 1, true, raw({0x0F, 0xFF}), -1},
        {"8 signed: never sign-extended", 8, 8, 1, false, raw({0xFF}), 255},
        {"8/4: never masked", 8, 4, 0, false, raw({0xFF}), 255},
        {"32 signed", 32, 32, 1, false, raw({0xFF, 0xFF, 0xFF, 0xFF}), -1},
        {"32 unsigned", 32, 32, 0, false, raw({0xFF, 0xFF, 0xFF, 0xFF}), 4294967295.0},
        {"32 unsigned, stored 12: no mask", 32, 12, 0, false, raw({0x00, 0x00, 0x01, 0x00}), 65536},
        {"32 big endian", 32, 32, 0, true, raw({0x00, 0x00, 0x01, 0x00}), 256},
        // Bits Allocated that is not 8, 16 or 32: the floor(bits / 8)-byte cell decides.
        {"12 allocated: 1-byte cell", 12, 12, 1, false, raw({0xFF}), 255},
        {"20 allocated: 2-byte cell", 20, 20, 1, false, raw({0xFF, 0xFF}), 65535},
        {"24 allocated: 3-byte cell", 24, 24, 0, false, raw({0x01, 0x02, 0x03}), 0x030201},
        {"24 allocated, signed", 24, 24, 1, false, raw({0xFF, 0xFF, 0xFF}), -1},
        {"24/20 signed, big endian", 24, 20, 1, true, raw({0xF8, 0x00, 0x00}), -524288},
        {"36 allocated: 4-byte cell", 36, 36, 1, false, raw({0xFE, 0xFF, 0xFF, 0xFF}), -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ImageDescription d;
        d.bitsAllocated = c.bitsAllocated;
        d.bitsStored = c.bitsStored;
        d.pixelRepresentation = c.pixelRepresentation;
        // Exactly two cells, so a read past the second cell would show up under the sanitizers.
        std::vector<uint8_t> data(c.bytes.size(), 0x5A);
        data.insert(data.end(), c.bytes.begin(), c.bytes.end());
        const SampleSource source{&d, data.data(), c.bigEndian};
        EXPECT_EQ(readStoredSample(source, 1), c.expected);
    }
}

// The specialised loops (and the lookup tables for large frames) give bit for bit the samples of
// the per-sample definition, for every layout, byte order, sign and Bits Stored.
TEST(ExtractFrame, GreyLoopsMatchTheSampleReader) {
    std::mt19937 random(20240611);
    struct Layout {
        int bitsAllocated;
        int bitsStored;
    };
    const std::vector<Layout> layouts = {{8, 8},   {8, 6},   {12, 12}, {16, 16}, {16, 12}, {16, 1},  {16, 0},
                                         {16, 20}, {20, 20}, {24, 24}, {24, 17}, {32, 32}, {32, 12}, {36, 36}};
    // Below and above the table threshold, and (the table's cells only) past a large page of samples.
    const std::vector<std::pair<int, int>> sizes = {{3, 5}, {260, 256}, {1030, 1024}};
    const std::vector<std::pair<const char*, const char*>> rescales = {{"", ""}, {"0.3", "-1024.25"}, {"-7", "3"}};
    for (const Layout& layout : layouts) {
        for (const auto& [rows, columns] : sizes) {
            for (int pixelRepresentation : {0, 1}) {
                for (const char* syntax : {kExplicitLittle, kExplicitBig}) {
                    if (rows > 1000 && (layout.bitsAllocated > 16 || syntax == kExplicitBig)) continue;
                    const auto& [slope, intercept] = rescales[random() % rescales.size()];
                    SCOPED_TRACE(testing::Message() << "bits " << layout.bitsAllocated << "/" << layout.bitsStored
                                                    << " signed " << pixelRepresentation << " " << syntax << " "
                                                    << rows << "x" << columns << " slope " << slope);
                    Image image;
                    image.rows = rows;
                    image.columns = columns;
                    image.bitsAllocated = layout.bitsAllocated;
                    image.bitsStored = layout.bitsStored;
                    image.pixelRepresentation = pixelRepresentation;
                    image.slope = slope;
                    image.intercept = intercept;
                    const size_t bytes = static_cast<size_t>(rows * columns * (layout.bitsAllocated / 8));
                    std::string pixels(bytes + bytes % 2, '\0');
                    for (char& c : pixels) c = static_cast<char>(random() & 0xFF);
                    Loaded loaded;
                    load(imageFile(image, pixels, syntax), loaded);
                    FrameBuffer frame;
                    ASSERT_TRUE(extractFrame(loaded.file, loaded.description, {}, 0, frame));
                    ASSERT_FALSE(frame.isColour);
                    ASSERT_EQ(greySampleCount(frame), static_cast<size_t>(rows * columns));
                    // Frames of 1- and 2-byte cells past a table's worth of pixels keep their cells.
                    EXPECT_EQ(frame.greyCellBytes != 0, rows * columns >= 65536 && layout.bitsAllocated / 8 <= 2);
                    const ImageDescription& d = loaded.description;
                    const SampleSource source{&d, loaded.file.bytes.data() + d.pixelData->valueOffset,
                                              loaded.file.transferSyntax.bigEndian};
                    for (size_t i = 0; i < greySampleCount(frame); ++i) {
                        const float expected =
                            static_cast<float>(readStoredSample(source, i) * d.rescaleSlope + d.rescaleIntercept);
                        const float got = greySample(frame, i);
                        ASSERT_EQ(std::memcmp(&got, &expected, 4), 0)
                            << "sample " << i << ": " << got << " != " << expected;
                    }
                }
            }
        }
    }
}

TEST(ExtractFrame, RescaleAndByteOrder) {
    struct Case {
        const char* name;
        const char* syntax;
        Image image;
        std::string pixels;
        std::vector<float> expected;
    };
    Image rescaled;
    rescaled.rows = 1;
    rescaled.columns = 2;
    rescaled.slope = "0.5";
    rescaled.intercept = "-1024";
    Image signed12 = rescaled;
    signed12.slope = "";
    signed12.intercept = "";
    signed12.bitsStored = 12;
    signed12.pixelRepresentation = 1;
    const std::vector<Case> cases = {
        {"slope 0.5, intercept -1024", kExplicitLittle, rescaled, raw({0x00, 0x08, 0x00, 0x00}), {0.0f, -1024.0f}},
        {"big endian: first byte high", kExplicitBig, rescaled, raw({0x08, 0x00, 0x00, 0x02}), {0.0f, -1023.0f}},
        {"implicit little endian", kImplicitLittle, rescaled, raw({0x00, 0x08, 0x02, 0x00}), {0.0f, -1023.0f}},
        {"12 of 16 bits, signed", kExplicitLittle, signed12, raw({0xFF, 0x0F, 0x00, 0xF8}), {-1.0f, -2048.0f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded;
        load(imageFile(c.image, c.pixels, c.syntax), loaded);
        FrameBuffer frame;
        ASSERT_TRUE(extractFrame(loaded.file, loaded.description, {}, 0, frame));
        EXPECT_EQ(frame.width, 2);
        EXPECT_EQ(frame.height, 1);
        EXPECT_EQ(greyFloats(frame), c.expected);
        EXPECT_TRUE(frame.rgb.empty());
    }
}

TEST(ExtractFrame, FrameSelection) {
    Image image;
    image.rows = 1;
    image.columns = 2;
    image.bitsAllocated = 8;
    image.bitsStored = 8;
    image.frames = 1;  // not consulted: any frame wholly inside the value can be extracted
    Loaded loaded;
    load(imageFile(image, raw({1, 2, 3, 4, 5, 6, 7, 0})), loaded);  // four frames
    const std::vector<std::pair<int32_t, std::vector<float>>> cases = {
        {0, {1, 2}}, {1, {3, 4}}, {2, {5, 6}}, {3, {7, 0}}, {4, {}}, {-1, {}}, {0x7FFFFFFF, {}}};
    for (const auto& [number, expected] : cases) {
        SCOPED_TRACE(number);
        FrameBuffer frame;
        frame.samples = {9, 9, 9};
        EXPECT_EQ(extractFrame(loaded.file, loaded.description, {}, number, frame), !expected.empty());
        if (!expected.empty()) EXPECT_EQ(greyFloats(frame), expected);
    }
    // Pixel Data cut short at the end of the file: the frame must lie inside the buffer too.
    Loaded truncated;
    std::vector<uint8_t> bytes = imageFile(image, raw({1, 2, 3, 4}));
    bytes.pop_back();
    load(bytes, truncated);
    FrameBuffer frame;
    EXPECT_TRUE(extractFrame(truncated.file, truncated.description, {}, 0, frame));
    EXPECT_FALSE(extractFrame(truncated.file, truncated.description, {}, 1, frame));
}

TEST(ExtractFrame, Failures) {
    struct Case {
        const char* name;
        Image image;
        size_t pixelBytes;
    };
    auto with = [](auto change) {
        Image image;
        image.rows = 4;
        image.columns = 4;
        change(image);
        return image;
    };
    const std::vector<Case> cases = {
        {"rows 0", with([](Image& i) { i.rows = 0; }), 64},
        {"columns 0", with([](Image& i) { i.columns = 0; }), 64},
        {"bits allocated 1, frame one bit short", with([](Image& i) { i.bitsAllocated = i.bitsStored = 1; }), 1},
        {"bits allocated 1, two samples per pixel",
         with([](Image& i) { i.bitsAllocated = i.bitsStored = 1, i.samplesPerPixel = 2; }), 64},
        {"bits allocated 7", with([](Image& i) { i.bitsAllocated = i.bitsStored = 7; }), 64},
        {"bits allocated 40", with([](Image& i) { i.bitsAllocated = i.bitsStored = 40; }), 160},
        {"bits allocated 64", with([](Image& i) { i.bitsAllocated = i.bitsStored = 64; }), 256},
        {"frame one byte short", with([](Image&) {}), 30},
        {"24-bit colour", with([](Image& i) { i.samplesPerPixel = 3, i.bitsAllocated = i.bitsStored = 24; }), 144},
        {"16-bit colour, frame one byte short", with([](Image& i) { i.samplesPerPixel = 3, i.photometric = "RGB"; }),
         95},
        {"two samples per pixel", with([](Image& i) { i.samplesPerPixel = 2; }), 64},
        {"four samples per pixel",
         with([](Image& i) { i.samplesPerPixel = 4, i.bitsAllocated = i.bitsStored = 8, i.photometric = "ARGB"; }),
         64},
        {"zero samples per pixel", with([](Image& i) { i.samplesPerPixel = 0; }), 64},
        {"palette without descriptor or tables", with([](Image& i) { i.photometric = "PALETTE COLOR"; }), 32},
        // 65535 x 65535 x 4 bytes of floats: rejected by the size check, never allocated.
        {"huge frame, little data", with([](Image& i) { i.rows = i.columns = 65535; }), 64},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Loaded loaded;
        load(imageFile(c.image, std::string(c.pixelBytes, '\x01')), loaded);
        FrameBuffer frame;
        EXPECT_FALSE(extractFrame(loaded.file, loaded.description, {}, 0, frame));
    }
}

TEST(ExtractFrame, ThreeSampleColour) {
    struct Case {
        const char* name;
        std::string photometric;
        int planar;
        std::string pixels;  // two pixels
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {"RGB interleaved", "RGB", 0, raw({1, 2, 3, 4, 5, 6}), {1, 2, 3, 4, 5, 6}},
        {"RGB planar", "RGB", 1, raw({1, 4, 2, 5, 3, 6}), {1, 2, 3, 4, 5, 6}},
        {"planar configuration 2 counts as planar", "RGB", 2, raw({1, 4, 2, 5, 3, 6}), {1, 2, 3, 4, 5, 6}},
        {"YBR_FULL grey and limits", "YBR_FULL", 0, raw({128, 128, 128, 255, 128, 255}), {128, 128, 128, 255, 164, 255}},
        {"YBR_FULL below zero", "YBR_FULL", 0, raw({0, 0, 0, 10, 255, 128}), {0, 135, 0, 10, 0, 235}},
        {"YBR_FULL planar", "YBR_FULL", 1, raw({128, 255, 128, 128, 128, 255}), {128, 128, 128, 255, 164, 255}},
        {"YBR_FULL_422 copied", "YBR_FULL_422", 0, raw({128, 0, 255, 1, 2, 3}), {128, 0, 255, 1, 2, 3}},
        {"YBR_RCT copied", "YBR_RCT", 0, raw({9, 8, 7, 6, 5, 4}), {9, 8, 7, 6, 5, 4}},
        {"no photometric term copied", "", 0, raw({9, 8, 7, 6, 5, 4}), {9, 8, 7, 6, 5, 4}},
        {"lower-case ybr_full copied", "ybr_full", 0, raw({0, 0, 0, 0, 0, 0}), {0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        image.rows = 1;
        image.columns = 2;
        image.samplesPerPixel = 3;
        image.bitsAllocated = image.bitsStored = 8;
        image.planarConfiguration = c.planar;
        image.photometric = c.photometric;
        Loaded loaded;
        load(imageFile(image, c.pixels), loaded);
        FrameBuffer frame;
        ASSERT_TRUE(extractFrame(loaded.file, loaded.description, {}, 0, frame));
        EXPECT_TRUE(frame.isColour);
        EXPECT_EQ(greySampleCount(frame), 0u);
        EXPECT_EQ(frame.rgb, c.expected);
    }
}

// Colour of 16 and 32 bits: two pixels, each sample mapped from 0 .. 2^BitsStored - 1 onto
// 0 .. 255 and kept as stored.
TEST(ExtractFrame, DeepColour) {
    struct Case {
        const char* name;
        int bits;
        int stored;
        std::string photometric;
        int planar;
        const char* syntax;
        std::vector<uint32_t> cells;  // in file order (planes one after the other when planar)
        std::vector<uint32_t> storedColour;
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {"16-bit RGB: ends, halves round up", 16, 16, "RGB", 0, kExplicitLittle,
         {0, 65535, 128, 257, 32896, 32767}, {0, 65535, 128, 257, 32896, 32767}, {0, 255, 0, 1, 128, 127}},
        {"16-bit RGB big endian", 16, 16, "RGB", 0, kExplicitBig,
         {0x0102, 0xFFFF, 0x8000, 1, 2, 3}, {0x0102, 0xFFFF, 0x8000, 1, 2, 3}, {1, 255, 128, 0, 0, 0}},
        {"16-bit RGB planar", 16, 16, "RGB", 1, kExplicitLittle,
         {65535, 0, 257, 514, 0, 65535}, {65535, 257, 0, 0, 514, 65535}, {255, 1, 0, 0, 2, 255}},
        {"12 of 16 bits: range 0..4095, beyond it 255", 16, 12, "RGB", 0, kImplicitLittle,
         {4095, 4096, 65535, 2047, 2048, 9}, {4095, 4096, 65535, 2047, 2048, 9}, {255, 255, 255, 127, 128, 1}},
        {"32-bit RGB", 32, 32, "RGB", 0, kExplicitLittle,
         {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0, 16843009, 16843008},
         {0xFFFFFFFFu, 0x80000000u, 0x7FFFFFFFu, 0, 16843009, 16843008}, {255, 128, 127, 0, 1, 1}},
        {"32-bit RGB big endian planar", 32, 32, "RGB", 1, kExplicitBig,
         {0xFFFFFFFFu, 0, 0x01010101u, 0x80000000u, 5, 0xFFFFFFFEu},
         {0xFFFFFFFFu, 0x01010101u, 5, 0, 0x80000000u, 0xFFFFFFFEu}, {255, 1, 0, 0, 128, 255}},
        {"16-bit YBR_FULL: neutral, limits", 16, 16, "YBR_FULL", 0, kExplicitLittle,
         {32768, 32768, 32768, 65535, 32768, 65535}, {32768, 32768, 32768, 65535, 32768, 65535},
         {128, 128, 128, 255, 164, 255}},
        {"16-bit YBR_FULL planar below zero", 16, 16, "YBR_FULL", 1, kExplicitLittle,
         {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 135, 0, 0, 135, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool big = std::string(c.syntax) == kExplicitBig;
        Bytes cells;
        cells.bigEndian = big;
        for (uint32_t v : c.cells) {
            if (c.bits == 16) {
                cells.u16(static_cast<uint16_t>(v));
            } else {
                cells.u32(v);
            }
        }
        Image image;
        image.rows = 1;
        image.columns = 2;
        image.samplesPerPixel = 3;
        image.bitsAllocated = c.bits;
        image.bitsStored = c.stored;
        image.planarConfiguration = c.planar;
        image.photometric = c.photometric;
        Loaded loaded;
        load(imageFile(image, bytesOf(cells.data), c.syntax), loaded);
        FrameBuffer frame;
        ASSERT_TRUE(extractFrame(loaded.file, loaded.description, {}, 0, frame));
        EXPECT_TRUE(frame.isColour);
        EXPECT_EQ(greySampleCount(frame), 0u);
        EXPECT_EQ(frame.rgb, c.expected);
        std::vector<uint32_t> stored;
        uint32_t value = 0;
        for (uint64_t i = 0; storedColourSample(frame, i, value); ++i) stored.push_back(value);
        EXPECT_EQ(stored, c.storedColour);
        EXPECT_EQ(frame.colourCellBytes, c.bits / 8);
    }
    // 8-bit colour keeps no stored values of its own: the shown bytes are them.
    Image image;
    image.rows = 1;
    image.columns = 1;
    image.samplesPerPixel = 3;
    image.bitsAllocated = image.bitsStored = 8;
    image.photometric = "RGB";
    Loaded loaded;
    load(imageFile(image, raw({1, 2, 3, 0})), loaded);
    FrameBuffer frame;
    frame.colourCells = {7, 7, 7};
    frame.colourCellBytes = 2;
    ASSERT_TRUE(extractFrame(loaded.file, loaded.description, {}, 0, frame));
    EXPECT_TRUE(frame.colourCells.empty());
    EXPECT_EQ(frame.colourCellBytes, 0);
}

// Palette colour: a 6-pixel 8-bit image and the three tables as the case builds them.
TEST(ExtractFrame, PaletteColour) {
    struct Case {
        const char* name;
        std::vector<Attribute> tables;  // descriptor and data elements, in tag order
        const char* syntax;
        std::vector<uint8_t> expectedRed;  // the other channels are checked where given
        std::vector<uint8_t> expectedBlue;
    };
    auto words = [](std::vector<uint16_t> values, bool big = false) {
        std::string s;
        for (uint16_t v : values) s += us(v, big);
        return s;
    };
    auto descriptor = [&](uint16_t count, uint16_t first, uint16_t bits, bool big = false) {
        return Attribute{0x0028, 0x1101, "US", words({count, first, bits}, big)};
    };
    auto table = [](uint16_t element, std::string value) { return Attribute{0x0028, element, "OW", value}; };
    // Pixels: 0, 9, 10, 11, 13, 200 with firstMapped 10 and 4 entries -> entries 0, 0, 0, 1, 3, 3.
    const std::string wide = words({0x1122, 0x3344, 0x5566, 0x7788});
    const std::string wideBig = words({0x1122, 0x3344, 0x5566, 0x7788}, true);
    const std::string narrow = raw({0xA0, 0xA1, 0xA2, 0xA3});
    const std::vector<Case> cases = {
        {"16-bit entries, 16 bits: high byte",
         {descriptor(4, 10, 16), table(0x1201, wide), table(0x1202, wide), table(0x1203, wide)},
         kExplicitLittle,
         {0x11, 0x11, 0x11, 0x33, 0x77, 0x77},
         {0x11, 0x11, 0x11, 0x33, 0x77, 0x77}},
        {"16-bit entries, 8 bits: low byte",
         {descriptor(4, 10, 8), table(0x1201, wide), table(0x1202, wide), table(0x1203, wide)},
         kExplicitLittle,
         {0x22, 0x22, 0x22, 0x44, 0x88, 0x88},
         {0x22, 0x22, 0x22, 0x44, 0x88, 0x88}},
        {"8-bit entries (length below twice the count), each table decides alone",
         {descriptor(4, 10, 8), table(0x1201, narrow), table(0x1202, wide), table(0x1203, narrow)},
         kExplicitLittle,
         {0xA0, 0xA0, 0xA0, 0xA1, 0xA3, 0xA3},
         {0xA0, 0xA0, 0xA0, 0xA1, 0xA3, 0xA3}},
        {"big endian entries",
         {descriptor(4, 10, 16, true), table(0x1201, wideBig), table(0x1202, wideBig), table(0x1203, wideBig)},
         kExplicitBig,
         {0x11, 0x11, 0x11, 0x33, 0x77, 0x77},
         {0x11, 0x11, 0x11, 0x33, 0x77, 0x77}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        image.rows = 1;
        image.columns = 6;
        image.bitsAllocated = image.bitsStored = 8;
        image.photometric = "PALETTE COLOR";
        image.extra = c.tables;
        Loaded loaded;
        load(imageFile(image, raw({0, 9, 10, 11, 13, 200}), c.syntax), loaded);
        FrameBuffer frame;
        ASSERT_TRUE(extractFrame(loaded.file, loaded.description, {}, 0, frame));
        ASSERT_TRUE(frame.isColour);
        ASSERT_EQ(frame.rgb.size(), 18u);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(frame.rgb[3 * i], c.expectedRed[i]) << "pixel " << i;
            EXPECT_EQ(frame.rgb[3 * i + 2], c.expectedBlue[i]) << "pixel " << i;
        }
    }
}

TEST(ExtractFrame, PaletteOf65536EntriesAndMissingParts) {
    auto file = [](std::vector<Attribute> tables, std::string pixels, int bits) {
        Image image;
        image.rows = 1;
        image.columns = 2;
        image.bitsAllocated = image.bitsStored = bits;
        image.photometric = "PALETTE COLOR";
        image.extra = std::move(tables);
        return imageFile(image, pixels);
    };
    std::string big;
    for (uint32_t i = 0; i < 65536; ++i) big += us(static_cast<uint16_t>(i));
    {
        // Descriptor count 0 means 65536 entries: stored 65535 maps to the last one.
        const std::string descriptor = us(0) + us(0) + us(16);
        Loaded loaded;
        load(file({{0x0028, 0x1101, "US", descriptor}, {0x0028, 0x1201, "OW", big}, {0x0028, 0x1202, "OW", big},
                   {0x0028, 0x1203, "OW", big}},
                  us(0x1234) + us(0xFFFF), 16),
             loaded);
        FrameBuffer frame;
        ASSERT_TRUE(extractFrame(loaded.file, loaded.description, {}, 0, frame));
        EXPECT_EQ(frame.rgb, (std::vector<uint8_t>{0x12, 0x12, 0x12, 0xFF, 0xFF, 0xFF}));
    }
    {
        // A table cut by the end of the file keeps the entries that are there; stored values
        // beyond them show its last one.
        const std::string descriptor = us(2) + us(0) + us(16);
        const std::string entries = us(0xAB00) + us(0xCD00);
        Loaded loaded;
        load(file({{0x0028, 0x1101, "US", descriptor}, {0x0028, 0x1201, "OW", entries},
                   {0x0028, 0x1202, "OW", entries}, {0x0028, 0x1203, "OW", entries}},
                  raw({0, 1}), 8),
             loaded);
        DataElement* blue = nullptr;
        for (DataElement& e : loaded.file.elements) {
            if (e.group == 0x0028 && e.element == 0x1203) blue = &e;
        }
        ASSERT_NE(blue, nullptr);
        blue->valueOffset = loaded.file.bytes.size() - 3;  // entry 0 inside, entry 1 one byte short
        ASSERT_TRUE(readImageDescription(loaded.file, loaded.description));
        FrameBuffer frame;
        ASSERT_TRUE(extractFrame(loaded.file, loaded.description, {}, 0, frame));
        EXPECT_EQ(frame.rgb[2], loaded.file.bytes[loaded.file.bytes.size() - 2]);
        EXPECT_EQ(frame.rgb[5], frame.rgb[2]);
        EXPECT_EQ(frame.rgb[0], 0xAB);
        EXPECT_EQ(frame.rgb[3], 0xCD);
    }
    const std::string descriptor = us(2) + us(0) + us(8);
    const std::string entries = raw({1, 2, 3, 4});
    const std::vector<std::pair<const char*, std::vector<Attribute>>> failing = {
        {"no blue table", {{0x0028, 0x1101, "US", descriptor}, {0x0028, 0x1201, "OW", entries},
                           {0x0028, 0x1202, "OW", entries}}},
        {"descriptor of two numbers", {{0x0028, 0x1101, "US", us(2) + us(0)}, {0x0028, 0x1201, "OW", entries},
                                       {0x0028, 0x1202, "OW", entries}, {0x0028, 0x1203, "OW", entries}}},
        {"no descriptor", {{0x0028, 0x1201, "OW", entries}, {0x0028, 0x1202, "OW", entries},
                           {0x0028, 0x1203, "OW", entries}}},
    };
    for (const auto& [name, tables] : failing) {
        SCOPED_TRACE(name);
        Loaded loaded;
        load(file(tables, raw({0, 1}), 8), loaded);
        FrameBuffer frame;
        EXPECT_FALSE(extractFrame(loaded.file, loaded.description, {}, 0, frame));
    }
}

}  // namespace
}  // namespace velmora::test
