// Inverse component transforms.
#include "pixel/j2k/j2k_colour.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {

// Runs one-sample planes through inverseComponentTransform, whose last argument picks the
// transform: the reversible one must return r, g and b exactly, negative values included, and the
// irreversible one within 1e-4.
TEST(J2kColour, ReversibleUndoesTheForwardRct) {
    for (int r = -5; r < 300; r += 37)
        for (int g = -3; g < 300; g += 41)
            for (int b = 0; b < 300; b += 29) {
                // Forward RCT (G.2.1).
                float y0 = std::floor((r + 2.0f * g + b) / 4.0f), y1 = static_cast<float>(b - g),
                      y2 = static_cast<float>(r - g);
                inverseComponentTransform(&y0, &y1, &y2, 1, true);
                ASSERT_EQ(y0, static_cast<float>(r));
                ASSERT_EQ(y1, static_cast<float>(g));
                ASSERT_EQ(y2, static_cast<float>(b));
            }
}

TEST(J2kColour, IrreversibleIct) {
    float y[] = {100.0f}, cb[] = {10.0f}, cr[] = {-20.0f};
    // The planes are overwritten in place, so 100, 10 and -20 become about 71.96, 110.84 and
    // 117.72.
    inverseComponentTransform(y, cb, cr, 1, false);
    EXPECT_NEAR(y[0], 100.0f + 1.402f * -20.0f, 1e-4f);
    EXPECT_NEAR(cb[0], 100.0f - 0.34413f * 10.0f - 0.71414f * -20.0f, 1e-4f);
    EXPECT_NEAR(cr[0], 100.0f + 1.772f * 10.0f, 1e-4f);
}

}  // namespace
}  // namespace velmora
