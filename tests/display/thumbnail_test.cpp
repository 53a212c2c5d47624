// Thumbnails: the fitted size, the frame shown, and the pixels against the viewer's own.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "dicom/file_reader.h"
#include "dicom/text.h"
#include "display/frame_selection.h"
#include "display/thumbnail.h"
#include "display/viewer_setup.h"
#include "support/dicom_builder.h"
#include "support/memory_host.h"

namespace velmora {
namespace {

TEST(FitThumbnail, KeepsAspectNeverEnlargesNeverVanishes) {
    struct Case {
        int32_t w, h, maxW, maxH;
        ThumbnailSize expected;
    };
    const Case cases[] = {
        {512, 512, 96, 96, {96, 96}},    {512, 256, 96, 96, {96, 48}},  {256, 512, 96, 96, {48, 96}},
        {64, 32, 96, 96, {64, 32}},      {96, 96, 96, 96, {96, 96}},    {1000, 1, 96, 96, {96, 1}},
        {1, 1000, 96, 96, {1, 96}},      {3, 2, 2, 2, {2, 1}},          {5, 3, 2, 2, {2, 1}},
        {2048, 2048, 256, 100, {100, 100}}, {512, 512, 0, 96, {0, 0}},  {512, 512, 96, 0, {0, 0}},
        {0, 512, 96, 96, {0, 0}},        {512, 512, -5, 96, {0, 0}},    {1, 1, 1, 1, {1, 1}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitThumbnail(c.w, c.h, c.maxW, c.maxH), c.expected)
            << c.w << "x" << c.h << " in " << c.maxW << "x" << c.maxH;
    }
}

// Three frames of 8 x 4 16-bit samples; frame k holds k x 100 plus a ramp.
std::vector<uint8_t> threeFrames(const std::string& modality) {
    test::Bytes b = test::part10("1.2.840.10008.1.2.1");
    b.explicitElement(0x0008, 0x0060, "CS", modality);
    auto us = [&](uint16_t element, uint16_t value) { b.explicitHeader(0x0028, element, "US", 2).u16(value); };
    us(0x0002, 1);
    b.explicitElement(0x0028, 0x0004, "CS", "MONOCHROME2 ");
    b.explicitElement(0x0028, 0x0008, "IS", "3 ");
    us(0x0010, 4);
    us(0x0011, 8);
    us(0x0100, 16);
    us(0x0101, 16);
    us(0x0103, 0);
    b.explicitHeader(0x7FE0, 0x0010, "OW", 3 * 32 * 2);
    for (uint16_t k = 0; k < 3; ++k) {
        for (uint16_t i = 0; i < 32; ++i) b.u16(static_cast<uint16_t>(k * 100 + i * 3));
    }
    return b.data;
}

struct TempFile {
    std::filesystem::path path;
    explicit TempFile(const std::vector<uint8_t>& bytes)
        : path(std::filesystem::temp_directory_path() / ("velmora_thumb_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + ".dcm")) {
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                     static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(path); }
};

ViewerState viewerAt(const std::vector<uint8_t>& bytes, int32_t frame, const ViewerHost* host) {
    ViewerState state;
    state.host = host;
    EXPECT_TRUE(loadDicomBytes(bytes, state.file) && prepareViewerImage(state) && selectFrame(state, frame, true));
    return state;
}

TEST(RenderThumbnail, MiddleFrameAsANewViewerShowsIt) {
    memory::deleteSettingSection(u"Palette");
    memory::writeSettingText(u"Palette", u"PT", u"Jet");
    const std::vector<uint8_t> bytes = threeFrames("PT");
    const TempFile file(bytes);
    const std::u16string path = fromUtf8(file.path.string());

    PixelImage thumbnail;
    ASSERT_TRUE(renderThumbnail(path, kMiddleFrame, 96, 96, &memory::host(), thumbnail));
    const ViewerState viewer = viewerAt(bytes, 1, &memory::host());
    EXPECT_EQ(thumbnail.width, 8);
    EXPECT_EQ(thumbnail.height, 4);
    EXPECT_EQ(thumbnail.pixels, viewer.displayPixels);  // frame 1, remembered palette, default window

    ASSERT_TRUE(renderThumbnail(path, 0, 96, 96, &memory::host(), thumbnail));
    EXPECT_EQ(thumbnail.pixels, viewerAt(bytes, 0, &memory::host()).displayPixels);

    // Reduced: each output pixel is the rounded mean of the 2 x 2 block under it.
    ASSERT_TRUE(renderThumbnail(path, kMiddleFrame, 4, 4, &memory::host(), thumbnail));
    ASSERT_EQ(thumbnail.width, 4);
    ASSERT_EQ(thumbnail.height, 2);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            uint32_t expected = 0;
            for (int shift : {16, 8, 0}) {
                uint32_t sum = 0;
                for (int dy = 0; dy < 2; ++dy) {
                    for (int dx = 0; dx < 2; ++dx) {
                        sum += (viewer.displayPixels[static_cast<size_t>((2 * y + dy) * 8 + 2 * x + dx)] >> shift) &
                               0xFFu;
                    }
                }
                expected |= ((sum + 2) / 4) << shift;
            }
            EXPECT_EQ(thumbnail.pixels[static_cast<size_t>(y * 4 + x)], expected) << x << "," << y;
        }
    }
    // Settings are only read.
    EXPECT_EQ(memory::readSettingText(u"Palette", u"PT", u"", 128), u"Jet");
    memory::deleteSettingSection(u"Palette");
}

// Above the whole-read limit the thumbnail loads the header and one frame, which becomes frame 0
// of what it reads; the overlay planes must still follow the frame's number on disk. Six frames
// of 2400 x 2400 8-bit cells (7 stored): a 4 x 4 plane for frame 3 only (Image Frame Origin 4),
// and a plane in bit 7 of the cells, set at (10, 10) in frame 3 and at (20, 20) in frame 0.
TEST(RenderThumbnail, OverlayPlanesOfALargeFileFollowTheFrameOnDisk) {
    constexpr uint16_t kSide = 2400;
    constexpr uint32_t kFrame = uint32_t{kSide} * kSide;
    test::Bytes b = test::part10("1.2.840.10008.1.2.1");
    auto us = [&](uint16_t group, uint16_t element, uint16_t value) {
        b.explicitHeader(group, element, "US", 2).u16(value);
    };
    us(0x0028, 0x0002, 1);
    b.explicitElement(0x0028, 0x0004, "CS", "MONOCHROME2 ");
    b.explicitElement(0x0028, 0x0008, "IS", "6 ");
    us(0x0028, 0x0010, kSide);
    us(0x0028, 0x0011, kSide);
    us(0x0028, 0x0100, 8);
    us(0x0028, 0x0101, 7);
    us(0x0028, 0x0102, 6);
    us(0x0028, 0x0103, 0);
    us(0x6000, 0x0010, 4);
    us(0x6000, 0x0011, 4);
    b.explicitElement(0x6000, 0x0015, "IS", "1 ");
    b.explicitHeader(0x6000, 0x0050, "SS", 4).u16(2).u16(2);
    us(0x6000, 0x0051, 4);
    us(0x6000, 0x0100, 1);
    us(0x6000, 0x0102, 0);
    b.explicitHeader(0x6000, 0x3000, "OW", 2).u8(0xFF).u8(0xFF);
    us(0x6002, 0x0010, kSide);
    us(0x6002, 0x0011, kSide);
    b.explicitHeader(0x6002, 0x0050, "SS", 4).u16(1).u16(1);
    us(0x6002, 0x0100, 8);
    us(0x6002, 0x0102, 7);
    b.explicitHeader(0x7FE0, 0x0010, "OB", 6 * kFrame);
    const size_t start = b.data.size();
    b.data.resize(start + 6 * size_t{kFrame});
    for (size_t i = 0; i < 6 * size_t{kFrame}; ++i) b.data[start + i] = static_cast<uint8_t>((i / 7) % 100);
    b.data[start + 3 * size_t{kFrame} + 10 * kSide + 10] |= 0x80;
    b.data[start + 20 * kSide + 20] |= 0x80;
    ASSERT_GT(b.data.size(), kSingleFrameWholeReadLimit);
    const TempFile file(b.data);

    PixelImage thumbnail;
    ASSERT_TRUE(renderThumbnail(fromUtf8(file.path.string()), kMiddleFrame, kSide, kSide, nullptr, thumbnail));
    const ViewerState viewer = viewerAt(b.data, 3, nullptr);
    ASSERT_EQ(thumbnail.pixels.size(), viewer.displayPixels.size());
    EXPECT_TRUE(thumbnail.pixels == viewer.displayPixels);
    EXPECT_EQ(thumbnail.pixels[size_t{kSide} + 1], 0xFFFFFFu) << "the plane for frame 3";
    EXPECT_EQ(thumbnail.pixels[size_t{10} * kSide + 10], 0xFFFFFFu) << "frame 3's high bit";
    EXPECT_NE(thumbnail.pixels[size_t{20} * kSide + 20], 0xFFFFFFu) << "frame 0's high bit";
}

TEST(RenderThumbnail, NothingForEmptyBoxesAndNonImages) {
    const TempFile file(threeFrames("CT"));
    const std::u16string path = fromUtf8(file.path.string());
    PixelImage thumbnail;
    EXPECT_FALSE(renderThumbnail(path, kMiddleFrame, 0, 96, nullptr, thumbnail));
    EXPECT_FALSE(renderThumbnail(path, 3, 96, 96, nullptr, thumbnail));
    EXPECT_FALSE(renderThumbnail(u"/nonexistent.dcm", kMiddleFrame, 96, 96, nullptr, thumbnail));
    EXPECT_TRUE(thumbnail.pixels.empty());
    EXPECT_TRUE(renderThumbnail(path, kMiddleFrame, 1, 1, nullptr, thumbnail));
    EXPECT_EQ(thumbnail.pixels.size(), 1u);
}

}  // namespace
}  // namespace velmora
