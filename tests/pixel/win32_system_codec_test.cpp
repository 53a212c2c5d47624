// The Windows Imaging Component against libjpeg-turbo, the Linux build's decoder: baseline JPEG
// frames of pydicom's files and a grey JPEG must come back with the same size and grey/colour
// decision, and pixels within 2 of libjpeg-turbo's (tests/data/wic/make_fixtures.py stored them).
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dicom/file_reader.h"
#include "dicom/text.h"
#include "pixel/codec/codec_dispatch.h"
#include "pixel/frame/frame_extraction.h"
#include "pixel/image/image_description.h"
#include "pixel/system/system_codec.h"

namespace velmora {
namespace {

const std::string kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files/";
const std::string kFixtures = VELMORA_SOURCE_DIR "/tests/data/wic/";

// A gzip-compressed binary PGM (P5) or PPM (P6) with maximum value 255.
struct Expected {
    bool ok = false;
    int32_t width = 0;
    int32_t height = 0;
    bool isGrey = false;
    std::vector<uint8_t> pixels;
};

Expected readExpected(const std::string& path) {
    Expected e;
    gzFile in = gzopen(path.c_str(), "rb");
    if (in == nullptr) return e;
    std::string content;
    char buffer[4096];
    int got = 0;
    while ((got = gzread(in, buffer, sizeof buffer)) > 0) content.append(buffer, static_cast<size_t>(got));
    gzclose(in);
    // "P5\n<width> <height>\n255\n" then the samples, as the generator writes it.
    size_t pos = 0;
    auto field = [&]() {
        const size_t end = content.find_first_of(" \n", pos);
        const std::string text = content.substr(pos, end - pos);
        pos = end == std::string::npos ? content.size() : end + 1;
        return text;
    };
    const std::string kind = field();
    e.width = std::atoi(field().c_str());
    e.height = std::atoi(field().c_str());
    if (field() != "255" || (kind != "P5" && kind != "P6")) return e;
    e.isGrey = kind == "P5";
    e.pixels.assign(content.begin() + static_cast<std::ptrdiff_t>(pos), content.end());
    e.ok = e.pixels.size() == static_cast<size_t>(e.width) * static_cast<size_t>(e.height) * (e.isGrey ? 1u : 3u);
    return e;
}

// Largest difference between two equally long pixel buffers, 256 when the lengths differ.
int largestDifference(const std::vector<uint8_t>& actual, const std::vector<uint8_t>& expected) {
    if (actual.size() != expected.size()) return 256;
    int largest = 0;
    for (size_t i = 0; i < actual.size(); ++i) largest = std::max(largest, std::abs(actual[i] - expected[i]));
    return largest;
}

TEST(WicBaselineJpeg, PydicomFramesMatchLibjpegTurbo) {
    if (!std::filesystem::is_directory(kPydicomFiles)) GTEST_SKIP() << "pydicom test data not installed";
    const char* const names[] = {
        "SC_rgb_jpeg_dcmtk",               // YCbCr (JFIF)
        "SC_rgb_small_odd_jpeg",           // 3 x 3, YCbCr
        "SC_jpeg_no_color_transform",      // components named R, G, B, no JFIF or Adobe marker
        "SC_rgb_jpeg_app14_dcmd",          // Adobe marker, transform 0: RGB
    };
    for (const char* name : names) {
        SCOPED_TRACE(name);
        const Expected expected = readExpected(kFixtures + name + ".ppm.gz");
        ASSERT_TRUE(expected.ok);
        const std::string path = kPydicomFiles + name + ".dcm";
        if (!std::filesystem::exists(path)) continue;  // an older pydicom without this file
        DicomFile file;
        ASSERT_TRUE(loadDicomFile(fromUtf8(path), file));
        ImageDescription description;
        ASSERT_TRUE(readImageDescription(file, description));
        const FrameFragmentIndex index =
            buildFrameFragmentIndex(file, description.pixelData, description.numberOfFrames);
        ASSERT_FALSE(index.empty());

        std::vector<uint8_t> bytes;
        ASSERT_TRUE(gatherFrameBytes(file, index[0], bytes));
        int32_t width = 0;
        int32_t height = 0;
        bool isGrey = true;
        std::vector<uint8_t> pixels;
        ASSERT_TRUE(decodeWithSystemCodec(bytes.data(), bytes.size(), width, height, isGrey, pixels));
        EXPECT_EQ(width, expected.width);
        EXPECT_EQ(height, expected.height);
        EXPECT_FALSE(isGrey);
        EXPECT_LE(largestDifference(pixels, expected.pixels), 2);

        FrameBuffer frame;
        ASSERT_TRUE(extractFrame(file, description, index, 0, frame));
        EXPECT_TRUE(frame.isColour);
        EXPECT_EQ(frame.rgb, pixels);
    }
}

TEST(WicBaselineJpeg, GreyOfOddSizeMatchesLibjpegTurbo) {
    const Expected expected = readExpected(kFixtures + "grey_37x21.pgm.gz");
    ASSERT_TRUE(expected.ok);
    std::ifstream in(kFixtures + "grey_37x21.jpg", std::ios::binary);
    const std::vector<uint8_t> jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(jpeg.empty());
    int32_t width = 0;
    int32_t height = 0;
    bool isGrey = false;
    std::vector<uint8_t> pixels;
    ASSERT_TRUE(decodeWithSystemCodec(jpeg.data(), jpeg.size(), width, height, isGrey, pixels));
    EXPECT_EQ(width, 37);
    EXPECT_EQ(height, 21);
    EXPECT_TRUE(isGrey);
    EXPECT_LE(largestDifference(pixels, expected.pixels), 2);
}

}  // namespace
}  // namespace velmora
