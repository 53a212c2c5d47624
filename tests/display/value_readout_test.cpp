// The value under the mouse: position, sample in modality units with its unit, colour samples,
// nothing outside the frame.
#include <gtest/gtest.h>

#include <cmath>

#include "display/value_readout.h"

namespace velmora {
namespace {

ViewerState greyState(int32_t width, int32_t height) {
    ViewerState state;
    state.frame.width = width;
    state.frame.height = height;
    state.frame.samples.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (size_t i = 0; i < state.frame.samples.size(); ++i) state.frame.samples[i] = static_cast<float>(i) * 10 - 1000;
    return state;
}

ImagePixel at(int32_t column, int32_t row) {
    ImagePixel pixel;
    pixel.inside = true;
    pixel.column = column;
    pixel.row = row;
    return pixel;
}

TEST(ValueReadout, GreyValuesWithTheirUnit) {
    ViewerState state = greyState(4, 3);
    state.valueUnit = u"HU";  // CT after rescale
    EXPECT_EQ(valueReadout(state, at(0, 0)), u"x 0  y 0   -1000 HU");
    EXPECT_EQ(valueReadout(state, at(3, 2)), u"x 3  y 2   -890 HU");
    state.valueUnit.clear();  // MR: no unit
    EXPECT_EQ(valueReadout(state, at(1, 1)), u"x 1  y 1   -950");
    // A rescale with a fractional slope keeps its decimals; a NaN padding sample reads "-".
    state.frame.samples[0] = 12.375f;
    EXPECT_EQ(valueReadout(state, at(0, 0)), u"x 0  y 0   12.375");
    state.frame.samples[0] = std::nanf("");
    EXPECT_EQ(valueReadout(state, at(0, 0)), u"x 0  y 0   -");
}

TEST(ValueReadout, ColourSamples) {
    ViewerState state;
    state.frame.width = 2;
    state.frame.height = 1;
    state.frame.isColour = true;
    state.frame.rgb = {10, 20, 30, 200, 0, 255};
    state.valueUnit = u"HU";
    EXPECT_EQ(valueReadout(state, at(1, 0)), u"x 1  y 0   R 200  G 0  B 255");
    // More than 8 bits per sample: the stored values (little endian cells), not the shown bytes.
    state.frame.colourCellBytes = 4;
    state.frame.colourCells = {0x0A, 0x0A, 0, 0, 0x14, 0x14, 0, 0, 0x1E, 0x1E, 0, 0,
                               0xC8, 0xC8, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(valueReadout(state, at(1, 0)), u"x 1  y 0   R 51400  G 0  B 4294967295");
    state.image.photometricInterpretation = "YBR_FULL";
    EXPECT_EQ(valueReadout(state, at(0, 0)), u"x 0  y 0   Y 2570  Cb 5140  Cr 7710");
    state.frame.colourCellBytes = 2;
    EXPECT_EQ(valueReadout(state, at(1, 0)), u"x 1  y 0   Y 0  Cb 7710  Cr 0");
    state.frame.colourCells.resize(10);  // fewer cells than the frame claims
    EXPECT_EQ(valueReadout(state, at(1, 0)), u"");
}

TEST(ValueReadout, OutsideTheImageOrDamagedFrame) {
    ViewerState state = greyState(4, 3);
    EXPECT_EQ(valueReadout(state, ImagePixel()), u"");
    EXPECT_EQ(valueReadout(state, at(4, 0)), u"");
    EXPECT_EQ(valueReadout(state, at(0, 3)), u"");
    EXPECT_EQ(valueReadout(state, at(-1, 0)), u"");
    state.frame.samples.resize(5);  // fewer samples than the frame claims
    EXPECT_EQ(valueReadout(state, at(3, 2)), u"");
    state.frame.isColour = true;  // and no colour bytes at all
    EXPECT_EQ(valueReadout(state, at(0, 0)), u"");
}

TEST(ValueReadout, PixelUnderTheMouse) {
    ViewerState state = greyState(100, 50);
    ViewLayout layout;
    layout.zoom = 2.0;
    layout.imageLeft = 10;
    layout.offsetY = 20;
    struct Case {
        int32_t x, y;
        bool inside;
        int32_t column, row;
    };
    const Case cases[] = {
        {10, 20, true, 0, 0},   {11, 21, true, 0, 0},   {12, 22, true, 1, 1}, {209, 119, true, 99, 49},
        {210, 20, false, 0, 0}, {10, 120, false, 0, 0}, {9, 20, false, 0, 0}, {10, 19, false, 0, 0},
    };
    for (const Case& c : cases) {
        const ImagePixel pixel = pixelUnderMouse(state, layout, c.x, c.y);
        EXPECT_EQ(pixel.inside, c.inside) << c.x << "," << c.y;
        if (c.inside) {
            EXPECT_EQ(pixel.column, c.column) << c.x;
            EXPECT_EQ(pixel.row, c.row) << c.y;
        }
    }
    // Scrolled down by 40 screen pixels: the mouse reads 20 image rows further down.
    state.scrollY = 40;
    layout.offsetY = 0;
    EXPECT_EQ(pixelUnderMouse(state, layout, 10, 0).row, 20);
}

}  // namespace
}  // namespace velmora
