// Overlay planes (PS3.3 C.9.2, C.9.3): which planes a file gives, which image pixels each marks on
// each frame (origin, clipping, frames, short data, high bits), and their painting in white.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "dicom/file_reader.h"
#include "dicom/text.h"
#include "display/decode_ahead.h"
#include "display/frame_render.h"
#include "display/frame_selection.h"
#include "display/overlay_planes.h"
#include "display/viewer_setup.h"
#include "display/window_level.h"
#include "pixel/frame/frame_stream.h"
#include "support/dicom_builder.h"

namespace velmora {
namespace {

using test::Bytes;

struct PlaneSpec {
    uint16_t group = 0x6000;
    int rows = 5, columns = 6;
    int originRow = 1, originColumn = 1;
    std::string frames;       // (60xx,0015) IS, absent when empty
    int frameOrigin = -1;     // (60xx,0051), absent when negative
    std::vector<uint8_t> data;  // (60xx,3000) OW, absent when empty
    int bitsAllocated = 1;    // (60xx,0100), absent when negative
    int bitPosition = 0;      // (60xx,0102), absent when negative
    const char* type = "G ";
};

struct ImageSpec {
    int rows = 5, columns = 6, frames = 1;
    int bitsAllocated = 8, bitsStored = 8;
    bool bigEndian = false;
    std::vector<uint16_t> cells;  // the pixel cells of all frames; zeros when empty
};

std::vector<uint8_t> fileWith(const ImageSpec& image, const std::vector<PlaneSpec>& planes) {
    Bytes meta = test::part10(image.bigEndian ? "1.2.840.10008.1.2.2" : "1.2.840.10008.1.2.1");
    Bytes b;
    b.bigEndian = image.bigEndian;
    auto us = [&](uint16_t group, uint16_t element, int value) {
        b.explicitHeader(group, element, "US", 2).u16(static_cast<uint16_t>(value));
    };
    us(0x0028, 0x0002, 1);
    b.explicitElement(0x0028, 0x0004, "CS", "MONOCHROME2 ");
    std::string frames = std::to_string(image.frames);
    if (frames.size() % 2) frames += ' ';
    b.explicitElement(0x0028, 0x0008, "IS", frames);
    us(0x0028, 0x0010, image.rows);
    us(0x0028, 0x0011, image.columns);
    us(0x0028, 0x0100, image.bitsAllocated);
    us(0x0028, 0x0101, image.bitsStored);
    us(0x0028, 0x0102, image.bitsStored - 1);
    us(0x0028, 0x0103, 0);
    for (const PlaneSpec& p : planes) {
        us(p.group, 0x0010, p.rows);
        us(p.group, 0x0011, p.columns);
        if (!p.frames.empty()) b.explicitElement(p.group, 0x0015, "IS", p.frames);
        b.explicitElement(p.group, 0x0040, "CS", p.type);
        b.explicitHeader(p.group, 0x0050, "SS", 4)
            .u16(static_cast<uint16_t>(p.originRow))
            .u16(static_cast<uint16_t>(p.originColumn));
        if (p.frameOrigin >= 0) us(p.group, 0x0051, p.frameOrigin);
        if (p.bitsAllocated >= 0) us(p.group, 0x0100, p.bitsAllocated);
        if (p.bitPosition >= 0) us(p.group, 0x0102, p.bitPosition);
        if (!p.data.empty()) {
            b.explicitHeader(p.group, 0x3000, "OW", static_cast<uint32_t>(p.data.size()));
            b.data.insert(b.data.end(), p.data.begin(), p.data.end());
        }
    }
    std::vector<uint16_t> cells = image.cells;
    if (cells.empty()) cells.assign(static_cast<size_t>(image.rows * image.columns * image.frames), 0);
    if (image.bitsAllocated == 16) {
        b.explicitHeader(0x7FE0, 0x0010, "OW", static_cast<uint32_t>(cells.size() * 2));
        for (uint16_t c : cells) b.u16(c);
    } else {
        b.explicitHeader(0x7FE0, 0x0010, "OB", static_cast<uint32_t>(cells.size()));
        for (uint16_t c : cells) b.u8(static_cast<uint8_t>(c));
    }
    meta.data.insert(meta.data.end(), b.data.begin(), b.data.end());
    return meta.data;
}

using Pixels = std::vector<std::pair<int, int>>;  // (row, column)

Pixels marked(const std::vector<uint64_t>& mask, int columns) {
    Pixels out;
    for (size_t i = 0; i < mask.size() * 64; ++i) {
        if ((mask[i / 64] >> (i % 64)) & 1u) out.push_back({static_cast<int>(i) / columns, static_cast<int>(i) % columns});
    }
    return out;
}

struct Marking {
    size_t planes = 0;
    std::vector<Pixels> frames;  // per image frame
};

Marking markAll(const ImageSpec& layout, const std::vector<PlaneSpec>& planes) {
    DicomFile file;
    EXPECT_TRUE(loadDicomBytes(fileWith(layout, planes), file));
    ImageDescription image;
    EXPECT_TRUE(readImageDescription(file, image));
    Marking m;
    const std::vector<OverlayPlane> read = readOverlayPlanes(file, image);
    m.planes = read.size();
    for (int f = 0; f < layout.frames; ++f) {
        std::vector<uint64_t> mask;
        EXPECT_TRUE(markOverlayPixels(file, image, read, f, f, layout.columns, layout.rows, mask));
        EXPECT_EQ(mask.size(), static_cast<size_t>((layout.rows * layout.columns + 63) / 64));
        m.frames.push_back(marked(mask, layout.columns));
    }
    return m;
}

PlaneSpec planeWith(std::vector<uint8_t> data) {
    PlaneSpec p;
    p.data = std::move(data);
    return p;
}

TEST(OverlayPlanes, OriginClippingAndShortData) {
    // Bits 0, 7 and 29 of a 5 x 6 plane: overlay pixels (0,0), (1,1) and (4,5).
    const std::vector<uint8_t> three = {0x81, 0x00, 0x00, 0x20};
    struct Case {
        const char* name;
        PlaneSpec plane;
        Pixels expected;
    };
    auto at = [](PlaneSpec p, int row, int column) {
        p.originRow = row;
        p.originColumn = column;
        return p;
    };
    auto sized = [](PlaneSpec p, int rows, int columns) {
        p.rows = rows;
        p.columns = columns;
        return p;
    };
    const Case cases[] = {
        {"at 1\\1", planeWith(three), {{0, 0}, {1, 1}, {4, 5}}},
        {"at 0\\0: one up and left, clipped", at(planeWith(three), 0, 0), {{0, 0}, {3, 4}}},
        {"at 2\\3: down and right, clipped", at(planeWith(three), 2, 3), {{1, 2}, {2, 3}}},
        {"2 x 3 at 4\\5: its right column outside", at(sized(planeWith({0x3F, 0}), 2, 3), 4, 5),
         {{3, 4}, {3, 5}, {4, 4}, {4, 5}}},
        {"below the image", at(sized(planeWith({0x0F, 0}), 2, 2), 6, 1), {}},
        {"far above and left", at(planeWith(three), -32768, -32768), {}},
        {"far right", at(planeWith(three), 1, 32767), {}},
        {"65535 x 65535 with 16 bits of data", sized(planeWith({0xFF, 0xFF}), 65535, 65535),
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}}},
        {"8 bits of 30: the first row and two pixels",
         planeWith({0xFF}), {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}, {0, 5}, {1, 0}, {1, 1}}},
        {"a region-of-interest plane is drawn alike",
         [&] { PlaneSpec p = planeWith(three); p.type = "R "; return p; }(), {{0, 0}, {1, 1}, {4, 5}}},
    };
    for (const Case& c : cases) {
        const Marking m = markAll(ImageSpec{}, {c.plane});
        EXPECT_EQ(m.planes, 1u) << c.name;
        EXPECT_EQ(m.frames[0], c.expected) << c.name;
    }
}

TEST(OverlayPlanes, GroupsAndPlanesLeftOut) {
    const std::vector<uint8_t> first = {0x01, 0x00};
    auto inGroup = [&](uint16_t group, std::vector<uint8_t> data) {
        PlaneSpec p = planeWith(std::move(data));
        p.group = group;
        return p;
    };
    // 6000 marks (0,0), 6002 (0,1), 601E (0,2); 6001 and 6020 are no overlay groups.
    const Marking m = markAll(ImageSpec{}, {inGroup(0x6000, {0x01, 0}), inGroup(0x6001, {0x08, 0}),
                                            inGroup(0x6002, {0x02, 0}), inGroup(0x601E, {0x04, 0}),
                                            inGroup(0x6020, {0x10, 0})});
    EXPECT_EQ(m.planes, 3u);
    EXPECT_EQ(m.frames[0], (Pixels{{0, 0}, {0, 1}, {0, 2}}));

    struct Case {
        const char* name;
        PlaneSpec plane;
    };
    auto with = [&](auto change) {
        PlaneSpec p = planeWith(first);
        change(p);
        return p;
    };
    const Case dropped[] = {
        {"no rows", with([](PlaneSpec& p) { p.rows = 0; })},
        {"no columns", with([](PlaneSpec& p) { p.columns = 0; })},
        {"Number of Frames in Overlay 0", with([](PlaneSpec& p) { p.frames = "0 "; })},
        {"Number of Frames in Overlay -3", with([](PlaneSpec& p) { p.frames = "-3"; })},
        {"Image Frame Origin 0", with([](PlaneSpec& p) { p.frameOrigin = 0; })},
        {"no data and one bit allocated", with([](PlaneSpec& p) { p.data.clear(); })},
        {"no data and no bit position", with([](PlaneSpec& p) {
             p.data.clear();
             p.bitsAllocated = 8;
             p.bitPosition = -1;
         })},
        {"no data, bit 7 of 8-bit cells is stored", with([](PlaneSpec& p) {
             p.data.clear();
             p.bitsAllocated = 8;
             p.bitPosition = 7;
         })},
    };
    for (const Case& c : dropped) {
        const Marking none = markAll(ImageSpec{}, {c.plane});
        EXPECT_EQ(none.planes, 0u) << c.name;
        EXPECT_TRUE(none.frames[0].empty()) << c.name;
    }
}

TEST(OverlayPlanes, FramesOfMultiFrameImages) {
    ImageSpec three;
    three.frames = 3;
    // Two overlay frames of 30 bits from image frame 2: bit 0 (frame 0) and bit 31 (frame 1, pixel 1).
    PlaneSpec twoFrames = planeWith({0x01, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00});
    twoFrames.frames = "2 ";
    twoFrames.frameOrigin = 2;
    Marking m = markAll(three, {twoFrames});
    EXPECT_EQ(m.frames, (std::vector<Pixels>{{}, {{0, 0}}, {{0, 1}}}));

    // Without the Multi-frame Overlay module the single overlay frame goes with image frame 1.
    m = markAll(three, {planeWith({0x01, 0x00})});
    EXPECT_EQ(m.frames, (std::vector<Pixels>{{{0, 0}}, {}, {}}));
    // One frame at Image Frame Origin 3.
    PlaneSpec last = planeWith({0x01, 0x00});
    last.frameOrigin = 3;
    m = markAll(three, {last});
    EXPECT_EQ(m.frames, (std::vector<Pixels>{{}, {}, {{0, 0}}}));
    // More overlay frames than image frames, and data for one frame only: frames 1 and 2 of the
    // overlay (image frames 2 and 3) have no bits.
    PlaneSpec many = planeWith({0x01, 0x00, 0x00, 0x00});
    many.frames = "7 ";
    m = markAll(three, {many});
    EXPECT_EQ(m.frames, (std::vector<Pixels>{{{0, 0}}, {}, {}}));
}

TEST(OverlayPlanes, HighBitsOfTheCells) {
    ImageSpec image;
    image.frames = 2;
    image.bitsAllocated = 16;
    image.bitsStored = 12;
    image.cells.assign(60, 0x0ABC);
    image.cells[3] |= 0x8000;        // frame 0, (0,3): bit 15
    image.cells[30 + 4] |= 0x8000;   // frame 1, (0,4)
    image.cells[30 + 7] |= 0x2000;   // frame 1, (1,1): bit 13
    PlaneSpec bit15;
    bit15.bitsAllocated = 16;
    bit15.bitPosition = 15;
    PlaneSpec bit13 = bit15;
    bit13.group = 0x6002;
    bit13.bitPosition = 13;
    for (const bool bigEndian : {false, true}) {
        image.bigEndian = bigEndian;
        const Marking m = markAll(image, {bit15, bit13});
        EXPECT_EQ(m.planes, 2u);
        EXPECT_EQ(m.frames, (std::vector<Pixels>{{{0, 3}}, {{0, 4}, {1, 1}}})) << (bigEndian ? "big" : "little");
    }
    image.bigEndian = false;
    // Bit 11 is a stored bit, bit 16 is past the cell: no planes.
    PlaneSpec stored = bit15;
    stored.bitPosition = 11;
    PlaneSpec past = bit15;
    past.bitPosition = 16;
    EXPECT_EQ(markAll(image, {stored, past}).planes, 0u);
    // Number of Frames in Overlay limits a high-bit plane as it does any other.
    PlaneSpec firstOnly = bit15;
    firstOnly.frames = "1 ";
    EXPECT_EQ(markAll(image, {firstOnly}).frames, (std::vector<Pixels>{{{0, 3}}, {}}));
    // A second frame whose cells are cut short gives no bits (and no read past the data).
    image.cells.resize(45);
    const Marking cut = markAll(image, {bit15});
    EXPECT_EQ(cut.frames, (std::vector<Pixels>{{{0, 3}}, {}}));
}

TEST(OverlayPlanes, BigEndianOverlayDataIsSwappedInWords) {
    ImageSpec image;
    image.bigEndian = true;
    // Stored as the word 0x0021 big endian (bytes 00 21): the bits of 0x21 come first.
    const Marking m = markAll(image, {planeWith({0x00, 0x21})});
    EXPECT_EQ(m.frames[0], (Pixels{{0, 0}, {0, 5}}));
}

// A 2 x 3 grey file with a plane marking (0,1) and (1,2), opened as the viewer opens it.
struct Painting : ::testing::Test {
    ViewerState state;
    void SetUp() override {
        ImageSpec image;
        image.rows = 2;
        image.columns = 3;
        image.cells = {0, 50, 100, 150, 250, 200};
        PlaneSpec plane = planeWith({0x22, 0x00});
        plane.rows = 2;
        plane.columns = 3;
        ASSERT_TRUE(loadDicomBytes(fileWith(image, {plane}), state.file));
        ASSERT_TRUE(prepareViewerImage(state));
        ASSERT_TRUE(selectFrame(state, 0, true));
    }
};

TEST_F(Painting, WhiteOverEveryRenderUntilHidden) {
    ASSERT_EQ(state.overlayPlanes.planes.size(), 1u);
    EXPECT_TRUE(state.overlayPlanes.shown);
    ASSERT_EQ(state.displayPixels.size(), 6u);
    EXPECT_EQ(state.displayPixels[1], kOverlayPlaneColour);
    EXPECT_EQ(state.displayPixels[5], kOverlayPlaneColour);
    EXPECT_EQ(state.displayPixels[0], 0x000000u);
    state.inverted = true;
    renderDisplayPixels(state);
    EXPECT_EQ(state.displayPixels[0], 0xFFFFFFu);
    EXPECT_EQ(state.displayPixels[1], kOverlayPlaneColour) << "inversion leaves the planes white";
    EXPECT_NE(state.displayPixels[4], kOverlayPlaneColour);
    state.inverted = false;
    state.overlayPlanes.shown = false;
    renderDisplayPixels(state);
    EXPECT_NE(state.displayPixels[1], kOverlayPlaneColour);
    EXPECT_NE(state.displayPixels[5], kOverlayPlaneColour);
}

TEST_F(Painting, AFrameOfAnotherSizeGetsNone) {
    // A reduced decoding (a thumbnail's) does not match the planes' pixel grid.
    state.frame.width = 1;
    state.frame.height = 1;
    state.frame.samples = {50};
    renderDisplayPixels(state);
    ASSERT_EQ(state.displayPixels.size(), 1u);
    EXPECT_NE(state.displayPixels[0], kOverlayPlaneColour);
}

}  // namespace
}  // namespace velmora

namespace velmora {
namespace {

// A viewer that reads its frames from disk draws the planes kept in the cells' high bits as a
// viewer of the whole file does, frame by frame: small frames (their cells stay in the stream)
// and frames large enough to keep their cells, which take over the bytes as read; the frames
// come in an order that makes the decode-ahead worker read some of them.
TEST(OverlayPlanes, HighBitsOfFramesReadFromDisk) {
    for (const int side : {6, 256}) {
        SCOPED_TRACE(side);
        ImageSpec image;
        image.rows = side == 6 ? 5 : side;
        image.columns = side;
        image.frames = 3;
        image.bitsAllocated = 16;
        image.bitsStored = 12;
        const size_t pixels = static_cast<size_t>(image.rows) * static_cast<size_t>(image.columns);
        image.cells.resize(3 * pixels);
        for (size_t i = 0; i < image.cells.size(); ++i) image.cells[i] = static_cast<uint16_t>(0x0100 + 37 * i % 3000);
        const size_t markedPixel[3] = {3, 4, pixels - 1};
        for (size_t k = 0; k < 3; ++k) image.cells[k * pixels + markedPixel[k]] |= 0x8000;
        PlaneSpec bit15;
        bit15.bitsAllocated = 16;
        bit15.bitPosition = 15;
        bit15.rows = image.rows;
        bit15.columns = image.columns;
        const std::vector<uint8_t> bytes = fileWith(image, {bit15});
        const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                           ("velmora_overlay_stream_" + std::to_string(bytes.size()) + ".dcm");
        {
            std::ofstream out(path, std::ios::binary);
            out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        }
        ViewerState whole;
        ASSERT_TRUE(loadDicomBytes(bytes, whole.file) && prepareViewerImage(whole));
        ViewerState streamed;
        ASSERT_TRUE(loadDicomForViewing(fromUtf8(path.string()), streamed.file, streamed.frameStream, 0));
        ASSERT_TRUE(streamed.frameStream.fromDisk);
        streamed.decodeAheadEnabled = true;
        ASSERT_TRUE(prepareViewerImage(streamed));
        ASSERT_EQ(streamed.frameCount, 3);
        for (int32_t k : {0, 2, 1, 2, 0}) {
            ASSERT_TRUE(selectFrame(whole, k, true));
            waitForDecodeAhead(streamed.decodeAhead);
            ASSERT_TRUE(selectFrame(streamed, k, true));
            EXPECT_EQ(streamed.frame.greyCellBytes, side == 6 ? 0 : 2) << k;
            EXPECT_EQ(streamed.displayPixels, whole.displayPixels) << k;
            ASSERT_EQ(streamed.displayPixels.size(), pixels);
            EXPECT_EQ(streamed.displayPixels[markedPixel[k]], kOverlayPlaneColour) << k;
        }
        stopDecodeAhead(streamed.decodeAhead);
        std::filesystem::remove(path);
    }
}

}  // namespace
}  // namespace velmora
