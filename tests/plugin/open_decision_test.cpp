// Which file a viewer shows: DICOM first, then a marker's source, then a plain image.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "display/frame_selection.h"
#include "plugin/marker.h"
#include "plugin/open_decision.h"
#include "support/memory_host.h"
#include "zlib.h"

namespace velmora {
namespace {

// A fake file system: which paths load as DICOM, which heads they have, which decode as pictures.
struct FakeFiles {
    std::map<std::u16string, bool> dicom;
    std::map<std::u16string, std::string> heads;
    std::map<std::u16string, bool> pictures;
    std::vector<std::u16string> opened;
};
FakeFiles* g_files = nullptr;

bool fakeLoadDicom(const std::u16string& path, ViewerState& state) {
    g_files->opened.push_back(path);
    DicomFile& file = state.file;
    file = DicomFile();
    file.fileSize = 1;  // left behind like a half-read file
    return g_files->dicom.count(path) != 0;
}
std::vector<uint8_t> fakeReadHead(const std::u16string& path, size_t limit) {
    const std::string& text = g_files->heads[path];
    return std::vector<uint8_t>(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(limit, text.size())));
}
bool fakeLoadPlain(const std::u16string& path, ViewerState& state) {
    if (g_files->pictures.count(path) == 0) return false;
    state.isPlainImage = true;
    state.plainImage.width = 2;
    state.plainImage.height = 1;
    state.plainImage.samples = {0.0f, 255.0f};
    return true;
}

FileOpeners fakeOpeners() {
    FileOpeners openers;
    openers.loadDicom = fakeLoadDicom;
    openers.readHead = fakeReadHead;
    openers.loadPlainImage = fakeLoadPlain;
    openers.acceptMarkerPath = [](const std::u16string& path) { return isLocalDrivePath(path); };
    return openers;
}

struct OpenDecision : ::testing::Test {
    FakeFiles files;
    void SetUp() override { g_files = &files; }
    void TearDown() override { g_files = nullptr; }

    bool open(const std::u16string& path, int flags, ViewerState& state, std::u16string& shown) {
        return chooseShownFile(state, path, flags, fakeOpeners(), shown);
    }
};

TEST_F(OpenDecision, DicomComesFirstWhateverTheName) {
    files.dicom[u"C:\\ct.txt"] = true;
    files.heads[u"C:\\ct.txt"] = "VLMRIMG1 C:\\other.dcm|3";
    ViewerState state;
    std::u16string shown;
    ASSERT_TRUE(open(u"C:\\ct.txt", kForceShowFlag, state, shown));
    EXPECT_EQ(shown, u"C:\\ct.txt");
    EXPECT_FALSE(state.isPlainImage);
    EXPECT_EQ(state.markerFrame, 0);
}

TEST_F(OpenDecision, MarkerLeadsToItsSource) {
    files.dicom[u"C:\\src.dcm"] = true;
    files.heads[u"C:\\pic.png"] = std::string(41, 'x') + "VLMRIMG1 C:\\src.dcm|7";
    files.pictures[u"C:\\pic.png"] = true;
    ViewerState state;
    std::u16string shown;
    ASSERT_TRUE(open(u"C:\\pic.png", 0, state, shown));
    EXPECT_EQ(shown, u"C:\\src.dcm");
    EXPECT_EQ(state.markerFrame, 7);
    EXPECT_FALSE(state.isPlainImage);
}

TEST_F(OpenDecision, MarkerWhoseSourceIsGoneShowsThePictureWithoutForceShow) {
    files.heads[u"C:\\pic.png"] = "VLMRIMG1 C:\\gone.dcm|1";
    files.pictures[u"C:\\pic.png"] = true;
    ViewerState state;
    std::u16string shown;
    ASSERT_TRUE(open(u"C:\\pic.png", 0, state, shown));
    EXPECT_EQ(shown, u"C:\\pic.png");
    EXPECT_TRUE(state.isPlainImage);
    EXPECT_EQ(state.file.fileSize, 0u) << "a plain image holds nothing of the failed DICOM attempts";

    files.pictures.clear();
    ViewerState undecodable;
    EXPECT_FALSE(open(u"C:\\pic.png", 0, undecodable, shown));
}

TEST_F(OpenDecision, PlainPictureOnlyWithForceShow) {
    files.pictures[u"C:\\pic.png"] = true;
    ViewerState refused;
    std::u16string shown;
    EXPECT_FALSE(open(u"C:\\pic.png", 0, refused, shown));
    EXPECT_FALSE(refused.isPlainImage);
    ViewerState forced;
    ASSERT_TRUE(open(u"C:\\pic.png", kForceShowFlag | 1, forced, shown));
    EXPECT_TRUE(forced.isPlainImage);
    ViewerState notAPicture;
    EXPECT_FALSE(open(u"C:\\notes.txt", kForceShowFlag, notAPicture, shown));
}

TEST_F(OpenDecision, NetworkMarkerPathIsNeverOpened) {
    files.dicom[u"\\\\server\\share\\src.dcm"] = true;
    files.heads[u"C:\\pic.jpg"] = "\xFF\xD8\xFF\xE1\x00\x20VLMRIMG1 \\\\server\\share\\src.dcm|2";
    files.pictures[u"C:\\pic.jpg"] = true;
    ViewerState state;
    std::u16string shown;
    // Treated as no marker: refused without force-show, the picture itself with it.
    EXPECT_FALSE(open(u"C:\\pic.jpg", 0, state, shown));
    ViewerState forced;
    ASSERT_TRUE(open(u"C:\\pic.jpg", kForceShowFlag, forced, shown));
    EXPECT_EQ(shown, u"C:\\pic.jpg");
    EXPECT_TRUE(forced.isPlainImage);
    for (const std::u16string& path : files.opened) EXPECT_NE(path, u"\\\\server\\share\\src.dcm");
}

TEST(FirstFrameToShow, CutsTheMarkerFrameToTheFrames) {
    ViewerState state;
    state.frameCount = 3;
    state.markerFrame = 7;
    EXPECT_EQ(firstFrameToShow(state), 2);
    state.markerFrame = -4;
    EXPECT_EQ(firstFrameToShow(state), 0);
    state.markerFrame = 1;
    EXPECT_EQ(firstFrameToShow(state), 1);
}

TEST(PlainImage, SetUpAndFirstFrame) {
    memory::deleteSettingSection(u"Palette");
    memory::writeSettingText(u"Palette", u"", u"Jet");
    ViewerState state;
    state.host = &memory::host();
    state.isPlainImage = true;
    state.plainImage.width = 2;
    state.plainImage.height = 1;
    state.plainImage.samples = {0.0f, 255.0f};
    preparePlainImageView(state);
    EXPECT_EQ(state.frameCount, 1);
    EXPECT_EQ(state.paletteIndex, 3) << "the palette chosen for files without a modality";
    ASSERT_EQ(state.measurements.size(), 1u);
    ASSERT_TRUE(selectFrame(state, firstFrameToShow(state), true));
    EXPECT_EQ(state.displayPixels.size(), 2u);
    memory::deleteSettingSection(u"Palette");
}

// A minimal PNG: 8-bit grey (colour type 0) or RGB (colour type 2), no filtering.
std::vector<uint8_t> png(int width, int height, bool grey, const std::vector<uint8_t>& pixels) {
    std::string out("\x89PNG\r\n\x1A\n");
    const auto chunk = [&out](const char* type, const std::vector<uint8_t>& data) {
        const uint32_t length = static_cast<uint32_t>(data.size());
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(length >> (8 * i)));
        std::string body(type, 4);
        body.append(data.begin(), data.end());
        out += body;
        const uint32_t crc = static_cast<uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
        for (int i = 3; i >= 0; --i) out.push_back(static_cast<char>(crc >> (8 * i)));
    };
    std::vector<uint8_t> header = {0, 0, 0, static_cast<uint8_t>(width), 0, 0, 0, static_cast<uint8_t>(height), 8,
                                   static_cast<uint8_t>(grey ? 0 : 2), 0, 0, 0};
    chunk("IHDR", header);
    const size_t rowBytes = static_cast<size_t>(width) * (grey ? 1u : 3u);
    // Each row: filter type 0, then its bytes.
    std::vector<uint8_t> raw(static_cast<size_t>(height) * (rowBytes + 1), 0);
    for (size_t r = 0; r < static_cast<size_t>(height); ++r) {
        std::copy(pixels.begin() + static_cast<std::ptrdiff_t>(r * rowBytes),
                  pixels.begin() + static_cast<std::ptrdiff_t>((r + 1) * rowBytes),
                  raw.begin() + static_cast<std::ptrdiff_t>(r * (rowBytes + 1) + 1));
    }
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    EXPECT_EQ(compress(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    packed.resize(packedSize);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return std::vector<uint8_t>(out.begin(), out.end());
}

TEST(PlainImage, GreyPictureBecomesSamplesAndColourBecomesRgb) {
    ViewerState grey;
    ASSERT_TRUE(plainImageFromBytes(png(2, 2, true, {0, 100, 200, 255}), grey));
    EXPECT_TRUE(grey.isPlainImage);
    EXPECT_FALSE(grey.plainImage.isColour);
    EXPECT_EQ(grey.plainImage.samples, (std::vector<float>{0.0f, 100.0f, 200.0f, 255.0f}));

    ViewerState colour;
    ASSERT_TRUE(plainImageFromBytes(png(2, 1, false, {255, 0, 0, 1, 2, 3}), colour));
    EXPECT_TRUE(colour.plainImage.isColour);
    EXPECT_EQ(colour.plainImage.width, 2);
    EXPECT_EQ(colour.plainImage.height, 1);
    EXPECT_EQ(colour.plainImage.rgb, (std::vector<uint8_t>{255, 0, 0, 1, 2, 3}));
}

TEST(PlainImage, EmptyOrUndecodableBytesAreRefused) {
    ViewerState state;
    EXPECT_FALSE(plainImageFromBytes({}, state));
    EXPECT_FALSE(plainImageFromBytes({1, 2, 3, 4}, state));
    EXPECT_FALSE(state.isPlainImage);
}

}  // namespace
}  // namespace velmora
