// Codestream and tile-part parsing, checked on hand-made streams.
#include "pixel/j2k/j2k_codestream.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pixel/codec/builtin_codecs.h"
#include "pixel/j2k_fixtures.h"

namespace velmora {
namespace {

using test::buildJ2k;
using test::J2kStreamRecipe;
using test::segment;

bool parse(const std::vector<uint8_t>& bytes, J2kCodestream& codestream) {
    return parseJ2kCodestream(codestream, bytes.data(), bytes.size());
}

TEST(J2kCodestream, ReadsSizCodQcdAndTheTileData) {
    J2kStreamRecipe recipe;
    recipe.width = 7;
    recipe.height = 5;
    recipe.x0 = 2;
    recipe.y0 = 3;
    recipe.ssiz = 0x8B;  // signed 12-bit
    recipe.levels = 1;
    recipe.progression = 2;
    recipe.layers = 3;
    recipe.cbStyle = 0x3F;
    recipe.tileParts[0].data = {0x00, 0x11, 0x22};
    const std::vector<uint8_t> stream = buildJ2k(recipe);  // the tile data refers into it
    J2kCodestream codestream;
    ASSERT_TRUE(parse(stream, codestream));
    EXPECT_EQ(codestream.imageX1, 9);
    EXPECT_EQ(codestream.imageY1, 8);
    EXPECT_EQ(codestream.imageX0, 2);
    EXPECT_EQ(codestream.imageY0, 3);
    EXPECT_EQ(codestream.componentCount, 1);
    EXPECT_EQ(codestream.components[0].precision, 12);
    EXPECT_TRUE(codestream.components[0].isSigned);
    EXPECT_EQ(codestream.mainParams.progressionOrder, 2);
    EXPECT_EQ(codestream.mainParams.layers, 3);
    EXPECT_EQ(codestream.mainParams.defaultCodingStyle.decompositionLevels, 1);
    EXPECT_EQ(codestream.mainParams.defaultCodingStyle.codeBlockWidthExp, 2);
    EXPECT_EQ(codestream.mainParams.defaultCodingStyle.codeBlockStyle, 0x3F);
    EXPECT_EQ(codestream.mainParams.defaultCodingStyle.precinctWidthExp[1], 15);
    EXPECT_EQ(codestream.mainParams.defaultQuantization.stepCount, 4);
    EXPECT_EQ(codestream.mainParams.defaultQuantization.guardBits, 2);
    ASSERT_EQ(codestream.tiles.size(), 1u);
    EXPECT_TRUE(codestream.tiles[0].present);
    const J2kBytes data = tileData(codestream.tiles[0]);
    EXPECT_EQ(std::vector<uint8_t>(data.bytes, data.bytes + data.size), (std::vector<uint8_t>{0x00, 0x11, 0x22}));
}

TEST(J2kCodestream, FindsTheCodestreamAfterAnyPrefixButOnlyWithSizRightAfterSoc) {
    const std::vector<uint8_t> stream = buildJ2k(J2kStreamRecipe{});
    std::vector<uint8_t> prefixed{0x00, 0x00, 0x00, 0x0C, 'j', 'P', ' ', ' ', 0xFF, 0x4F, 0x00};
    prefixed.insert(prefixed.end(), stream.begin(), stream.end());
    J2kCodestream codestream;
    EXPECT_TRUE(parse(prefixed, codestream));

    std::vector<uint8_t> comFirst{0xFF, 0x4F};
    const auto com = segment(0xFF64, {0x00, 0x01, 'x'});
    comFirst.insert(comFirst.end(), com.begin(), com.end());
    comFirst.insert(comFirst.end(), stream.begin() + 2, stream.end());
    J2kCodestream other;
    EXPECT_FALSE(parse(comFirst, other));
}

// Streams that fail, one fault each.
TEST(J2kCodestream, RefusesBrokenMainHeaders) {
    struct Case {
        std::string name;
        J2kStreamRecipe recipe;
    };
    std::vector<Case> cases;
    auto add = [&cases](const std::string& name, auto change) {
        J2kStreamRecipe recipe;
        change(recipe);
        cases.push_back({name, recipe});
    };
    add("five components", [](J2kStreamRecipe& s) { s.components = 5; });
    add("precision 17", [](J2kStreamRecipe& s) { s.ssiz = 16; });
    add("33 levels", [](J2kStreamRecipe& s) { s.levels = 33; });
    add("code-block nibble 9", [](J2kStreamRecipe& s) { s.cbWidthNibble = 9; });
    add("code-block nibbles summing to 9", [](J2kStreamRecipe& s) {
        s.cbWidthNibble = 5;
        s.cbHeightNibble = 4;
    });
    add("precinct bytes missing", [](J2kStreamRecipe& s) {
        s.scod = 1;
        s.levels = 2;
        s.precinctBytes = {0xFF, 0xFF};
    });
    add("quantisation style 3", [](J2kStreamRecipe& s) { s.sqcd = 0x43; });
    add("quantisation without entries", [](J2kStreamRecipe& s) { s.quantBytes = {}, s.sqcd = 0x42, s.levels = 0; });
    add("no SIZ", [](J2kStreamRecipe& s) { s.withSiz = false; });
    add("no COD", [](J2kStreamRecipe& s) { s.withCod = false; });
    add("no QCD", [](J2kStreamRecipe& s) { s.withQcd = false; });
    add("POC entry cut short", [](J2kStreamRecipe& s) { s.mainExtra = segment(0xFF5F, {0, 0, 0, 1, 1, 0}); });
    add("POC of order 5", [](J2kStreamRecipe& s) { s.mainExtra = segment(0xFF5F, {0, 0, 0, 1, 1, 0, 5}); });
    add("empty POC", [](J2kStreamRecipe& s) { s.mainExtra = segment(0xFF5F, {}); });
    add("PPM", [](J2kStreamRecipe& s) { s.mainExtra = segment(0xFF60, {0, 0}); });
    add("COC of a missing component", [](J2kStreamRecipe& s) { s.mainExtra = segment(0xFF53, {1, 0, 0, 0, 0, 0, 1}); });
    add("QCC of a missing component", [](J2kStreamRecipe& s) { s.mainExtra = segment(0xFF5D, {1, 0x40, 0x40}); });
    add("SOT of a missing tile", [](J2kStreamRecipe& s) { s.tileParts[0].index = 1; });
    add("PPT in a tile-part", [](J2kStreamRecipe& s) { s.tileParts[0].header = segment(0xFF61, {0}); });
    add("EOC before SOT", [](J2kStreamRecipe& s) { s.mainExtra = {0xFF, 0xD9, 0x00, 0x00}; });
    add("tile origin beyond the image", [](J2kStreamRecipe& s) { s.tileX0 = 10; });
    add("image offset beyond the image", [](J2kStreamRecipe& s) { s.width = 0; });
    for (const Case& c : cases) {
        J2kCodestream codestream;
        EXPECT_FALSE(parse(buildJ2k(c.recipe), codestream)) << c.name;
    }
}

TEST(J2kCodestream, RefusesSegmentsRunningPastTheirEnd) {
    std::vector<uint8_t> stream = buildJ2k(J2kStreamRecipe{});
    stream.resize(20);  // inside SIZ
    J2kCodestream codestream;
    EXPECT_FALSE(parse(stream, codestream));
    J2kCodestream tooShort;
    EXPECT_FALSE(parse(std::vector<uint8_t>{0xFF, 0x4F, 0xFF, 0x51, 0x00}, tooShort));
}

TEST(J2kCodestream, SizeLimits) {
    J2kStreamRecipe recipe;
    recipe.width = 1 << 14;
    recipe.height = (1 << 14) + 1;  // just over 2^28 samples
    J2kCodestream codestream;
    EXPECT_FALSE(parse(buildJ2k(recipe), codestream));
    recipe.height = 1 << 14;
    J2kCodestream fits;
    EXPECT_TRUE(parse(buildJ2k(recipe), fits));
    recipe.width = 0x80000000u - 4;  // above the signed 32-bit range once the offset is added
    recipe.x0 = 8;
    recipe.height = 1;
    J2kCodestream huge;
    EXPECT_FALSE(parse(buildJ2k(recipe), huge));
}

TEST(J2kCodestream, TileCountsAndTileParts) {
    J2kStreamRecipe recipe;
    recipe.width = 10;
    recipe.height = 7;
    recipe.tileWidth = 4;
    recipe.tileHeight = 4;
    recipe.tileParts = {{4, {}, {0x01}, false}, {1, {}, {0x02}, false}, {4, {}, {0x03, 0x04}, false}};
    const std::vector<uint8_t> stream = buildJ2k(recipe);
    J2kCodestream codestream;
    ASSERT_TRUE(parse(stream, codestream));
    EXPECT_EQ(codestream.tilesAcross, 3);
    EXPECT_EQ(codestream.tilesDown, 2);
    EXPECT_TRUE(codestream.tiles[4].present);
    EXPECT_TRUE(codestream.tiles[1].present);
    EXPECT_FALSE(codestream.tiles[0].present);
    const J2kBytes data = tileData(codestream.tiles[4]);
    EXPECT_EQ(std::vector<uint8_t>(data.bytes, data.bytes + data.size), (std::vector<uint8_t>{0x01, 0x03, 0x04}));

    // Psot 0: the last tile-part takes everything to the end, EOC included.
    J2kStreamRecipe open;
    open.tileParts[0].psotZero = true;
    const std::vector<uint8_t> openStream = buildJ2k(open);
    J2kCodestream last;
    ASSERT_TRUE(parse(openStream, last));
    const J2kBytes rest = tileData(last.tiles[0]);
    EXPECT_EQ(std::vector<uint8_t>(rest.bytes, rest.bytes + rest.size), (std::vector<uint8_t>{0x00, 0xFF, 0xD9}));
}

TEST(J2kCodestream, ComponentStylesAndTheirOverrides) {
    // A main-header COC survives a later main-header COD.
    J2kStreamRecipe recipe;
    recipe.components = 3;
    recipe.mainExtra = segment(0xFF53, {1, 0, 3, 1, 1, 0, 1});
    recipe.mainExtra.insert(recipe.mainExtra.end(), {});
    const auto cod = segment(0xFF52, test::codBody(recipe));
    recipe.mainExtra.insert(recipe.mainExtra.end(), cod.begin(), cod.end());
    // In the tile-part: a COC for component 2, then a COD, which clears it; a QCC survives.
    auto tileHeader = segment(0xFF53, {2, 0, 4, 0, 0, 0, 1});
    const auto tileCod = segment(0xFF52, test::codBody(recipe));
    tileHeader.insert(tileHeader.end(), tileCod.begin(), tileCod.end());
    const auto qcc = segment(0xFF5D, {0, 0x22, 0x48, 0x00});
    tileHeader.insert(tileHeader.end(), qcc.begin(), qcc.end());
    recipe.tileParts[0].header = tileHeader;
    J2kCodestream codestream;
    ASSERT_TRUE(parse(buildJ2k(recipe), codestream));
    EXPECT_TRUE(codestream.mainParams.hasComponentCodingStyle[1]);
    EXPECT_EQ(codestream.mainParams.componentCodingStyles[1].decompositionLevels, 3);
    const J2kCodingParams& tile = tileParams(codestream, codestream.tiles[0]);
    EXPECT_FALSE(tile.hasComponentCodingStyle[1]);
    EXPECT_FALSE(tile.hasComponentCodingStyle[2]);
    EXPECT_TRUE(tile.hasComponentQuantization[0]);
    EXPECT_EQ(tile.componentQuantizations[0].style, 2);
    EXPECT_EQ(tile.componentQuantizations[0].guardBits, 1);
    EXPECT_EQ(tile.componentQuantizations[0].stepCount, 1);
    EXPECT_EQ(tile.componentQuantizations[0].exponents[0], 9);
    EXPECT_EQ(tile.componentQuantizations[0].mantissas[0], 0);
}

TEST(J2kCodestream, ParsesCodingStyleAndQuantizationBytes) {
    const std::vector<uint8_t> spcod{3, 0x12, 0x21, 0x09, 2, 0x54, 0x43, 0x32, 0x21};
    J2kCodingStyle style;
    ASSERT_TRUE(parseCodingStyle(spcod.data(), 0, spcod.size(), true, style));
    EXPECT_EQ(style.decompositionLevels, 3);
    EXPECT_EQ(style.codeBlockWidthExp, 4);  // high nibble ignored
    EXPECT_EQ(style.codeBlockHeightExp, 3);
    EXPECT_EQ(style.codeBlockStyle, 9);
    EXPECT_EQ(style.transform, 2);
    EXPECT_EQ(style.precinctWidthExp[0], 4);
    EXPECT_EQ(style.precinctHeightExp[0], 5);
    EXPECT_EQ(style.precinctWidthExp[3], 1);
    EXPECT_FALSE(parseCodingStyle(spcod.data(), 0, 8, true, style));  // one precinct byte short

    const std::vector<uint8_t> derived{0x21, 0x4A, 0xBC, 0x11};  // style 1: pairs, a trailing byte ignored
    J2kQuantization quantization;
    ASSERT_TRUE(parseQuantization(derived.data(), 0, derived.size(), quantization));
    EXPECT_EQ(quantization.style, 1);
    EXPECT_EQ(quantization.guardBits, 1);
    EXPECT_EQ(quantization.stepCount, 1);
    EXPECT_EQ(quantization.exponents[0], 9);
    EXPECT_EQ(quantization.mantissas[0], 0x2BC);
    const std::vector<uint8_t> empty{0x42};
    EXPECT_FALSE(parseQuantization(empty.data(), 0, empty.size(), quantization));
    EXPECT_FALSE(parseQuantization(empty.data(), 1, 1, quantization));
}

// The whole decoder on streams whose packets are all empty: every sample is the DC level.
TEST(J2kDecodeJpeg2000, EmptyPacketsGiveTheDcLevelAndSizesAreChecked) {
    J2kStreamRecipe recipe;
    recipe.width = 5;
    recipe.height = 3;
    const std::vector<uint8_t> stream = buildJ2k(recipe);
    std::vector<uint8_t> out;
    ASSERT_TRUE(decodeJpeg2000(stream.data(), stream.size(), 8, 3, 5, 1, out));
    EXPECT_EQ(out, std::vector<uint8_t>(15, 128));

    std::vector<uint8_t> untouched{1, 2, 3};
    EXPECT_FALSE(decodeJpeg2000(stream.data(), stream.size(), 8, 3, 6, 1, untouched));
    EXPECT_FALSE(decodeJpeg2000(stream.data(), stream.size(), 8, 4, 5, 1, untouched));
    EXPECT_FALSE(decodeJpeg2000(stream.data(), stream.size(), 8, 3, 5, 3, untouched));
    EXPECT_EQ(untouched, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_FALSE(decodeJpeg2000(nullptr, 0, 8, 3, 5, 1, untouched));
}

TEST(J2kDecodeJpeg2000, TilesWithoutTilePartsKeepTheInitialValue) {
    J2kStreamRecipe recipe;
    recipe.width = 6;
    recipe.height = 2;
    recipe.tileWidth = 3;
    recipe.ssiz = 0x8B;  // signed 12-bit: initial value 0, stored in two bytes
    recipe.tileParts = {};
    std::vector<uint8_t> stream = buildJ2k(recipe);
    std::vector<uint8_t> out;
    ASSERT_TRUE(decodeJpeg2000(stream.data(), stream.size(), 16, 2, 6, 1, out));
    EXPECT_EQ(out, std::vector<uint8_t>(24, 0));

    // A main header that simply ends (no SOT, no EOC): a uniform image.
    J2kStreamRecipe unsignedRecipe;
    unsignedRecipe.ssiz = 11;
    unsignedRecipe.tileParts = {};
    unsignedRecipe.trailer = {};
    stream = buildJ2k(unsignedRecipe);
    ASSERT_TRUE(decodeJpeg2000(stream.data(), stream.size(), 16, 4, 4, 1, out));
    for (size_t i = 0; i < out.size(); i += 2) {
        EXPECT_EQ(out[i], 0x00);
        EXPECT_EQ(out[i + 1], 0x08);  // 2048
    }
}

TEST(J2kDecodeJpeg2000, MarkersThatChangeNothing) {
    // RGN, COM, TLM are skipped; progression bytes above 4 and transform bytes above 1 decode.
    J2kStreamRecipe recipe;
    recipe.progression = 200;
    recipe.transform = 7;
    recipe.levels = 2;
    recipe.mainExtra = segment(0xFF5E, {0, 0, 5});
    const auto com = segment(0xFF64, {0, 1, 'h', 'i'});
    recipe.mainExtra.insert(recipe.mainExtra.end(), com.begin(), com.end());
    recipe.tileParts[0].data = {0x00, 0x00, 0x00};  // three empty packets
    const std::vector<uint8_t> stream = buildJ2k(recipe);
    std::vector<uint8_t> out;
    ASSERT_TRUE(decodeJpeg2000(stream.data(), stream.size(), 8, 4, 4, 1, out));
    EXPECT_EQ(out, std::vector<uint8_t>(16, 128));
}

TEST(J2kDecodeJpeg2000, QuantisationEntriesPerSubBand) {
    // Scalar derived: one entry serves every sub-band; expounded with too few entries fails.
    J2kStreamRecipe derived;
    derived.levels = 2;
    derived.transform = 0;
    derived.sqcd = 0x41;
    derived.quantBytes = {0x48, 0x00};
    derived.tileParts[0].data = {0x00, 0x00, 0x00};
    std::vector<uint8_t> stream = buildJ2k(derived);
    std::vector<uint8_t> out;
    EXPECT_TRUE(decodeJpeg2000(stream.data(), stream.size(), 8, 4, 4, 1, out));
    J2kStreamRecipe expounded = derived;
    expounded.sqcd = 0x42;
    expounded.quantBytes = {0x48, 0x00, 0x48, 0x00};
    stream = buildJ2k(expounded);
    EXPECT_FALSE(decodeJpeg2000(stream.data(), stream.size(), 8, 4, 4, 1, out));
}

}  // namespace
}  // namespace velmora
