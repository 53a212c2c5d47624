// readImageDescription, availableFrameCount and hasBuiltInCodec.
#include <gtest/gtest.h>

#include "pixel/codec/transfer_syntaxes.h"
#include "pixel/frame/frame_extraction.h"
#include "tests/pixel/pixel_fixtures.h"

namespace velmora::test {
namespace {

TEST(ImageDescription, ReadsTheImageAttributes) {
    Image image;
    image.rows = 3;
    image.columns = 5;
    image.bitsAllocated = 16;
    image.bitsStored = 12;
    image.pixelRepresentation = 1;
    image.frames = 4;
    image.photometric = "MONOCHROME1";
    image.slope = "0.5";
    image.intercept = "-1024";
    image.extra = {{0x0028, 0x1050, "DS", text("40\\80")}, {0x0028, 0x1051, "DS", text("400\\800")}};
    Loaded loaded;
    load(imageFile(image, std::string(3 * 5 * 2 * 4, '\0')), loaded);
    const ImageDescription& d = loaded.description;
    EXPECT_EQ(d.rows, 3);
    EXPECT_EQ(d.columns, 5);
    EXPECT_EQ(d.samplesPerPixel, 1);
    EXPECT_EQ(d.bitsAllocated, 16);
    EXPECT_EQ(d.bitsStored, 12);
    EXPECT_EQ(d.pixelRepresentation, 1);
    EXPECT_EQ(d.numberOfFrames, 4);
    EXPECT_EQ(d.photometricInterpretation, "MONOCHROME1");
    EXPECT_EQ(d.rescaleSlope, 0.5);
    EXPECT_EQ(d.rescaleIntercept, -1024.0);
    EXPECT_TRUE(d.hasFileWindow);
    EXPECT_EQ(d.fileWindowCentre, 40.0);  // the second window is ignored
    EXPECT_EQ(d.fileWindowWidth, 400.0);
    EXPECT_FALSE(d.isEncapsulated);
    EXPECT_EQ(d.pixelData, findElement(loaded.file, 0x7FE0, 0x0010));
}

TEST(ImageDescription, DefaultsAndCorrections) {
    struct Case {
        const char* name;
        std::vector<Attribute> attributes;  // in tag order, then Pixel Data
        int32_t frames;
        double slope;
        int32_t bitsAllocated;
        int32_t bitsStored;
        bool hasWindow;
    };
    const std::vector<Case> cases = {
        {"nothing but pixel data", {}, 1, 1.0, 16, 16, false},
        {"frames 0, slope 0", {{0x0028, 0x0008, "IS", "0 "}, {0x0028, 0x1053, "DS", "0 "}}, 1, 1.0, 16, 16, false},
        {"frames -3", {{0x0028, 0x0008, "IS", "-3"}}, 1, 1.0, 16, 16, false},
        {"bits stored follows bits allocated", {{0x0028, 0x0100, "US", us(8)}}, 1, 1.0, 8, 8, false},
        {"window width 0", {{0x0028, 0x1050, "DS", "40"}, {0x0028, 0x1051, "DS", "0 "}}, 1, 1.0, 16, 16, false},
        {"window without width", {{0x0028, 0x1050, "DS", "40"}}, 1, 1.0, 16, 16, false},
        {"window width negative", {{0x0028, 0x1050, "DS", "40"}, {0x0028, 0x1051, "DS", "-5"}}, 1, 1.0, 16, 16,
         false},
        {"fractional integers truncate", {{0x0028, 0x0008, "IS", "2.9 "}}, 2, 1.0, 16, 16, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = part10(kExplicitLittle);
        for (const Attribute& a : c.attributes) b.explicitElement(a.group, a.element, a.vr, a.value);
        b.explicitElement(0x7FE0, 0x0010, "OW", std::string(8, '\0'));
        Loaded loaded;
        load(b.data, loaded);
        const ImageDescription& d = loaded.description;
        EXPECT_EQ(d.rows, 0);
        EXPECT_EQ(d.columns, 0);
        EXPECT_EQ(d.samplesPerPixel, 1);
        EXPECT_EQ(d.numberOfFrames, c.frames);
        EXPECT_EQ(d.rescaleSlope, c.slope);
        EXPECT_EQ(d.rescaleIntercept, 0.0);
        EXPECT_EQ(d.bitsAllocated, c.bitsAllocated);
        EXPECT_EQ(d.bitsStored, c.bitsStored);
        EXPECT_EQ(d.hasFileWindow, c.hasWindow);
        FrameBuffer frame;
        EXPECT_FALSE(extractFrame(loaded.file, d, {}, 0, frame));  // no rows or columns
    }
}

TEST(ImageDescription, NoPixelDataResetsAndFails) {
    Bytes b = part10(kExplicitLittle);
    b.explicitElement(0x0028, 0x0010, "US", us(4)).explicitElement(0x0028, 0x0100, "US", us(8));
    DicomFile file;
    ASSERT_TRUE(loadDicomBytes(b.data, file));
    ImageDescription d;
    d.rows = 99;
    d.rescaleSlope = 7.0;
    d.photometricInterpretation = "RGB";
    EXPECT_FALSE(readImageDescription(file, d));
    EXPECT_EQ(d.pixelData, nullptr);
    EXPECT_EQ(d.rows, 0);
    EXPECT_EQ(d.bitsAllocated, 0);  // the reset value, not the default of a present element
    EXPECT_EQ(d.rescaleSlope, 1.0);
    EXPECT_TRUE(d.photometricInterpretation.empty());
    FrameBuffer frame;
    EXPECT_FALSE(extractFrame(file, d, {}, 0, frame));
}

TEST(ImageDescription, PhotometricIsTrimmedRawValue) {
    Image image;
    image.photometric = std::string("PALETTE COLOR") + '\0';
    Loaded loaded;
    load(imageFile(image, std::string(8, '\0')), loaded);
    EXPECT_EQ(loaded.description.photometricInterpretation, "PALETTE COLOR");
}

TEST(AvailableFrameCount, NativeAndEncapsulated) {
    struct Case {
        const char* name;
        int bitsAllocated;
        int samples;
        int frames;
        size_t pixelBytes;
        int32_t expected;
    };
    // 4 x 4 pixels.
    const std::vector<Case> cases = {
        {"two and a half frames, Number of Frames 5", 16, 1, 5, 80, 2},
        {"Number of Frames limits", 16, 1, 2, 32 * 4, 2},
        {"Number of Frames absent", 16, 1, 0, 32 * 4, 1},
        {"colour frames", 8, 3, 3, 48 * 3, 3},
        {"less than one frame", 16, 1, 2, 30, 0},
        {"bits allocated 1: frames of 16 bits, 40 bits there", 1, 1, 5, 5, 2},
        {"bits allocated 7: frame size 0", 7, 1, 2, 64, 0},
        {"bits allocated 12 sized as one byte", 12, 1, 4, 48, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        image.rows = 4;
        image.columns = 4;
        image.bitsAllocated = c.bitsAllocated;
        image.bitsStored = c.bitsAllocated;
        image.samplesPerPixel = c.samples;
        image.photometric = c.samples == 3 ? "RGB" : "MONOCHROME2";
        image.frames = c.frames;
        Loaded loaded;
        load(imageFile(image, std::string(c.pixelBytes, '\0')), loaded);
        EXPECT_EQ(availableFrameCount(loaded.description, {}), c.expected);
    }
    ImageDescription encapsulated;
    encapsulated.isEncapsulated = true;
    EXPECT_EQ(availableFrameCount(encapsulated, FrameFragmentIndex(3)), 3);
}

TEST(HasBuiltInCodec, ExactTransferSyntaxes) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1.2.840.10008.1.2.4.57", true},  {"1.2.840.10008.1.2.4.70", true},  {"1.2.840.10008.1.2.5", true},
        {"1.2.840.10008.1.2.4.80", true},  {"1.2.840.10008.1.2.4.81", true},  {"1.2.840.10008.1.2.4.90", true},
        {"1.2.840.10008.1.2.4.91", true},  {"1.2.840.10008.1.2.4.50", false}, {"1.2.840.10008.1.2.4.51", false},
        {"1.2.840.10008.1.2.1", false},    {"1.2.840.10008.1.2.4.9", false},  {"1.2.840.10008.1.2.4.90 ", false},
        {"1.2.840.10008.1.2.4.201", true}, {"1.2.840.10008.1.2.4.202", true}, {"1.2.840.10008.1.2.4.203", true},
        {"1.2.840.10008.1.2.4.204", false}, {"1.2.840.10008.1.2.1.98", true}, {"1.2.840.10008.1.2.8.1", true},
        {"1.2.840.10008.1.2.8", false},    {"", false},
    };
    for (const auto& [uid, expected] : cases) {
        DicomFile file;
        file.transferSyntax.uid = uid;
        EXPECT_EQ(hasBuiltInCodec(file), expected) << uid;
    }
}

}  // namespace
}  // namespace velmora::test
