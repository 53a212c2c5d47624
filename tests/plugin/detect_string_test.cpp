// The detect string and the clipboard's picture of the frame.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "plugin/clipboard_image.h"
#include "plugin/detect_string.h"

namespace velmora {
namespace {

TEST(DetectString, ExactTextCutToFit) {
    char full[200];
    copyDetectString(full, sizeof full);
    EXPECT_STREQ(full,
                 "EXT=\"DCM\" | EXT=\"DICOM\" | EXT=\"DIC\" | EXT=\"IMA\" | EXT=\"DCM30\" | [128]=\"DICM\" | "
                 "[6]=\"VLMRIMG1\" | [41]=\"VLMRIMG1\"");
    EXPECT_EQ(std::strlen(full), 111u);
    char small[8];
    std::memset(small, 'x', sizeof small);
    copyDetectString(small, sizeof small);
    EXPECT_STREQ(small, "EXT=\"DC");
    char none[1] = {'x'};
    copyDetectString(none, 1);
    EXPECT_EQ(none[0], '\0');
    copyDetectString(none, 0);  // nothing written, no crash
    copyDetectString(nullptr, 10);
}

TEST(ClipboardImage, HeaderAndBottomUpRows) {
    const std::vector<uint32_t> pixels = {0x00112233u, 0x00445566u, 0x00778899u, 0x00AABBCCu};  // 2 x 2
    ASSERT_EQ(clipboardDibSize(2, 2), 56u);
    std::vector<uint8_t> block(56, 0xEE);
    ASSERT_TRUE(fillClipboardDib(pixels, 2, 2, block.data(), block.size()));
    const std::vector<uint8_t> header = {40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0};
    EXPECT_EQ(std::vector<uint8_t>(block.begin(), block.begin() + 16), header);
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 16, block.begin() + 40), std::vector<uint8_t>(24, 0));
    // First stored row is the bottom row; each pixel blue, green, red, 0.
    const std::vector<uint8_t> rows = {0x99, 0x88, 0x77, 0, 0xCC, 0xBB, 0xAA, 0, 0x33, 0x22, 0x11, 0, 0x66, 0x55, 0x44, 0};
    EXPECT_EQ(std::vector<uint8_t>(block.begin() + 40, block.end()), rows);
    EXPECT_FALSE(fillClipboardDib(pixels, 3, 2, block.data(), block.size()));
    EXPECT_EQ(clipboardDibSize(0, 5), 0u);
}

}  // namespace
}  // namespace velmora
