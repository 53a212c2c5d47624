// The decoder's driver: reduced resolutions, damaged tile data, tiles outside the image.
#include "pixel/j2k/j2k_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "pixel/builtin_codecs.h"
#include "pixel/j2k_fixtures.h"

namespace velmora {
namespace {

using test::buildJ2k;
using test::J2kStreamRecipe;

TEST(J2kDecoder, LeavesOutTopResolutionLevelsOnRequest) {
    J2kStreamRecipe recipe;
    recipe.width = 9;
    recipe.height = 5;
    recipe.x0 = 1;
    recipe.levels = 2;
    recipe.tileParts[0].data = {0x00, 0x00, 0x00};
    const std::vector<uint8_t> stream = buildJ2k(recipe);
    for (int32_t discard = 0; discard <= 2; ++discard) {
        J2kCodestream codestream;
        codestream.bytesPerSample = 1;
        ASSERT_TRUE(decodeJ2kCodestream(stream.data(), stream.size(), discard, codestream)) << discard;
        // ceil(10 / 2^d) - ceil(1 / 2^d) columns, ceil(5 / 2^d) rows.
        const int32_t width = ((10 + (1 << discard) - 1) >> discard) - 1;
        const int32_t height = (5 + (1 << discard) - 1) >> discard;
        EXPECT_EQ(codestream.planeWidth, width);
        EXPECT_EQ(codestream.planeHeight, height);
        EXPECT_EQ(codestream.output, std::vector<uint8_t>(static_cast<size_t>(width * height), 128));
    }
    J2kCodestream tooFew;
    EXPECT_FALSE(decodeJ2kCodestream(stream.data(), stream.size(), 3, tooFew));
}

TEST(J2kDecoder, DamagedTileData) {
    // One 4 x 4 code-block: a header cut short fails the frame.
    J2kStreamRecipe header;
    header.tileParts[0].data = {0xF0};  // two passes announced, the length bits missing
    header.trailer = {};
    std::vector<uint8_t> stream = buildJ2k(header);
    std::vector<uint8_t> out;
    EXPECT_FALSE(decodeJpeg2000(stream.data(), stream.size(), 8, 4, 4, 1, out));
    // A body cut short: the block is dropped and the frame decodes, at the DC level.
    J2kStreamRecipe body;
    body.tileParts[0].data = {0xE2, 0x12};  // included, one pass of 2 bytes; 1 arrives
    body.trailer = {};
    stream = buildJ2k(body);
    ASSERT_TRUE(decodeJpeg2000(stream.data(), stream.size(), 8, 4, 4, 1, out));
    EXPECT_EQ(out, std::vector<uint8_t>(16, 128));
}

TEST(J2kDecoder, TileGridsThatMissTheImage) {
    // The tile grid starts after the image origin: tile 0 covers nothing and is skipped.
    J2kStreamRecipe recipe;
    recipe.width = 6;
    recipe.height = 4;
    recipe.x0 = 4;
    recipe.tileWidth = 4;
    recipe.tileHeight = 4;
    recipe.tileX0 = 0;
    recipe.tileParts = {{0, {}, {0x00}, false}, {1, {}, {0x00}, false}, {2, {}, {0x00}, false}};
    const std::vector<uint8_t> stream = buildJ2k(recipe);
    std::vector<uint8_t> out;
    ASSERT_TRUE(decodeJpeg2000(stream.data(), stream.size(), 8, 4, 6, 1, out));
    EXPECT_EQ(out, std::vector<uint8_t>(24, 128));
}

}  // namespace
}  // namespace velmora
