// Level shift, rounding, clamping and the byte layout of the frame.
#include "pixel/j2k/j2k_output.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

#include "base/large_pages.h"

namespace velmora {
namespace {

J2kCodestream codestreamOf(int32_t width, int32_t height, int32_t components, int32_t precision, bool isSigned,
                           int32_t bytesPerSample) {
    J2kCodestream codestream;
    codestream.planeWidth = width;
    codestream.planeHeight = height;
    codestream.componentCount = components;
    for (int32_t c = 0; c < components; ++c) codestream.components[c] = {precision, isSigned, 1, 1};
    codestream.bytesPerSample = bytesPerSample;
    EXPECT_TRUE(initJ2kOutput(codestream));
    return codestream;
}

TEST(J2kOutput, RoundsShiftsAndClamps) {
    struct Case {
        int32_t precision;
        bool isSigned;
        float value;
        int32_t stored;
    };
    const Case cases[] = {
        {12, false, 4200.0f - 2048.0f, 4095}, {8, true, -200.0f, -128}, {8, false, 0.5f, 128},
        {8, false, 1.5f, 130},                {8, false, -0.5f, 128},  {16, true, 40000.0f, 32767},
        {8, false, 1e30f, 128},                {12, false, -1e9f, 0},     {16, false, 2.4999f, 32770},
    };
    for (const Case& c : cases) {
        J2kCodestream codestream = codestreamOf(1, 1, 1, c.precision, c.isSigned, 2);
        storeTile(codestream, 0, &c.value, 0, 0, 1, 1);
        const auto stored = static_cast<int16_t>(codestream.output[0] | (codestream.output[1] << 8));
        if (c.precision == 16 && !c.isSigned)
            EXPECT_EQ(static_cast<uint16_t>(stored), c.stored) << c.value;
        else
            EXPECT_EQ(stored, c.stored) << c.value;
    }
}

TEST(J2kOutput, LayoutOfSamples) {
    // 16-bit, three components: pixel i at bytes 6i..6i+5, component 0 low, high, 1, 2.
    J2kCodestream codestream = codestreamOf(2, 1, 3, 12, false, 2);
    const float c0[] = {1.0f - 2048.0f, 0x123 - 2048.0f};
    const float c1[] = {2.0f - 2048.0f, 0x456 - 2048.0f};
    const float c2[] = {3.0f - 2048.0f, 0x789 - 2048.0f};
    storeTile(codestream, 0, c0, 0, 0, 2, 1);
    storeTile(codestream, 1, c1, 0, 0, 2, 1);
    storeTile(codestream, 2, c2, 0, 0, 2, 1);
    EXPECT_EQ(codestream.output, (std::vector<uint8_t>{1, 0, 2, 0, 3, 0, 0x23, 1, 0x56, 4, 0x89, 7}));

    // 32 bits allocated: four bytes a sample, the top two untouched; a negative value gives
    // its two's-complement second byte.
    J2kCodestream wide = codestreamOf(1, 1, 1, 16, true, 4);
    const float minusTwo = -2.0f;
    storeTile(wide, 0, &minusTwo, 0, 0, 1, 1);
    EXPECT_EQ(wide.output, (std::vector<uint8_t>{0xFE, 0xFF, 0, 0}));

    // Signed samples start at zero with no fill: the rows grow as tiles are stored, and once
    // finished every sample no tile wrote is 0.
    J2kCodestream sparse = codestreamOf(3, 3, 1, 8, true, 1);
    const float five = 5.0f;
    storeTile(sparse, 0, &five, 1, 1, 1, 1);
    finishJ2kOutput(sparse);
    EXPECT_EQ(sparse.output, (std::vector<uint8_t>{0, 0, 0, 0, 5, 0, 0, 0, 0}));

    // Initial values, and a tile partly outside the output.
    J2kCodestream grey = codestreamOf(3, 2, 1, 8, false, 1);
    EXPECT_EQ(grey.output, std::vector<uint8_t>(6, 128));
    const float tile[] = {0, 1, 2, 3};
    storeTile(grey, 0, tile, 2, 1, 2, 2);
    EXPECT_EQ(grey.output, (std::vector<uint8_t>{128, 128, 128, 128, 128, 128}));
    storeTile(grey, 0, tile, -1, 1, 2, 2);
    EXPECT_EQ(grey.output, (std::vector<uint8_t>{128, 128, 128, 129, 128, 128}));
}

TEST(J2kOutput, InitialValuesWhereTheTilesLeaveAGap) {
    // A missing tile, or a tile grid that starts right of the image, leaves samples that keep
    // their initial value; a grid of present tiles over the whole image needs none.
    struct Case {
        bool present;
        int32_t originX;
        bool filled;
    };
    const Case cases[] = {{false, 0, true}, {true, 1, true}, {true, 0, false}};
    for (const Case& c : cases) {
        J2kCodestream codestream;
        codestream.planeWidth = codestream.imageX1 = 2;
        codestream.planeHeight = codestream.imageY1 = 1;
        codestream.tileWidth = 2;
        codestream.tileHeight = 1;
        codestream.tileOriginX = c.originX;
        codestream.tilesAcross = codestream.tilesDown = 1;
        codestream.tiles.resize(1);
        codestream.tiles[0].present = c.present;
        codestream.componentCount = 1;
        codestream.components[0] = {8, false, 1, 1};
        codestream.bytesPerSample = 1;
        ASSERT_TRUE(initJ2kOutput(codestream));
        if (c.filled) EXPECT_EQ(codestream.output, (std::vector<uint8_t>{128, 128})) << c.present << c.originX;
    }
}

TEST(J2kOutput, LargeFramesStartAtZeroAndTheHintKeepsContents) {
    // Frames past a large page: signed samples start at zero, and none is left out.
    for (const int32_t side : {1023, 1449, 2049}) {
        J2kCodestream codestream;
        codestream.planeWidth = codestream.imageX1 = side;
        codestream.planeHeight = codestream.imageY1 = side;
        codestream.componentCount = 1;
        codestream.components[0] = {12, true, 1, 1};
        codestream.bytesPerSample = 2;
        ASSERT_TRUE(initJ2kOutput(codestream));
        finishJ2kOutput(codestream);
        ASSERT_EQ(codestream.output.size(), size_t{2} * static_cast<size_t>(side) * static_cast<size_t>(side));
        EXPECT_TRUE(std::all_of(codestream.output.begin(), codestream.output.end(), [](uint8_t b) { return b == 0; }))
            << side;
    }
    // The hint on buffers already written, at any offset and length, changes no byte.
    struct Case {
        size_t offset, size;
    };
    const Case cases[] = {{0, 0}, {1, 100}, {3, (size_t{2} << 20) - 1}, {4097, (size_t{2} << 20) + 4099},
                          {17, (size_t{5} << 20) + 3}};
    for (const Case& c : cases) {
        std::vector<uint8_t> buffer(c.offset + c.size + 64);
        for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 7 + 1);
        const std::vector<uint8_t> before = buffer;
        adviseLargePages(buffer.data() + c.offset, c.size);
        EXPECT_EQ(buffer, before) << c.offset << " " << c.size;
    }
}

}  // namespace
}  // namespace velmora
