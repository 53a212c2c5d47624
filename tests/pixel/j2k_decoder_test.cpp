// The decoder's driver: reduced resolutions, damaged tile data, tiles outside the image.
#include "pixel/j2k/j2k_decoder.h"

#include <gtest/gtest.h>

#include <vector>

#include "pixel/codec/builtin_codecs.h"
#include "pixel/j2k_fixtures.h"
#include "pixel/j2k_openjpeg_streams.h"

namespace velmora {
namespace {

using test::buildJ2k;
using test::J2kStreamRecipe;

TEST(J2kDecoder, LeavesOutTopResolutionLevelsOnRequest) {
    // OpenJPEG's stream: all levels give the source, fewer give what opj_decompress -r gives.
    const std::vector<uint8_t>& stream = test::kOpjReducibleStream;
    const std::vector<uint8_t>* expected[] = {&test::kOpjReducibleSource, &test::kOpjReducedBy1,
                                              &test::kOpjReducedBy2};
    for (int32_t discard = 0; discard <= 2; ++discard) {
        J2kCodestream codestream;
        codestream.bytesPerSample = 1;
        ASSERT_TRUE(decodeJ2kCodestream(stream.data(), stream.size(), discard, codestream)) << discard;
        // ceil(10 / 2^d) - ceil(1 / 2^d) columns, ceil(5 / 2^d) rows.
        const int32_t width = ((10 + (1 << discard) - 1) >> discard) - 1;
        const int32_t height = (5 + (1 << discard) - 1) >> discard;
        EXPECT_EQ(codestream.planeWidth, width);
        EXPECT_EQ(codestream.planeHeight, height);
        EXPECT_EQ(codestream.output, *expected[discard]) << discard;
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
    // OpenJPEG's two tiles with the second one's data cut short: the first tile's two columns
    // still come out exact.
    std::vector<uint8_t> twoTiles = test::kOpjTwoTileStream;
    size_t secondSod = 0;
    int sotsSeen = 0;
    for (size_t i = 0; i + 1 < twoTiles.size(); ++i) {
        if (twoTiles[i] == 0xFF && twoTiles[i + 1] == 0x90) ++sotsSeen;
        if (sotsSeen == 2 && twoTiles[i] == 0xFF && twoTiles[i + 1] == 0x93) {
            secondSod = i;
            break;
        }
    }
    ASSERT_GT(secondSod, 0u);
    twoTiles.resize(secondSod + 2 + 3);
    if (decodeJpeg2000(twoTiles.data(), twoTiles.size(), 8, 4, 6, 1, out)) {
        ASSERT_EQ(out.size(), 24u);
        for (int row = 0; row < 4; ++row)
            for (int column = 0; column < 2; ++column)
                EXPECT_EQ(out[row * 6 + column], test::kOpjTwoTileSource[row * 6 + column]) << row << "," << column;
    } else {
        ADD_FAILURE() << "a frame whose second tile is cut short gives no picture";
    }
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
    // OpenJPEG's grid from the canvas origin over an image at x0 = 2: tile 0 holds two columns.
    ASSERT_TRUE(decodeJpeg2000(test::kOpjTwoTileStream.data(), test::kOpjTwoTileStream.size(), 8, 4, 6, 1, out));
    EXPECT_EQ(out, test::kOpjTwoTileSource);
}

}  // namespace
}  // namespace velmora
