// Frames read from disk by position, as the viewer reads them: the head alone in memory, the
// fragment index from item headers, and each frame equal to what the whole file gives.
#define _FILE_OFFSET_BITS 64
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "dicom/file_reader.h"
#include "dicom/streamed_file.h"
#include "listing/tag_listing.h"
#include "pixel/codec/codec_dispatch.h"
#include "pixel/frame/frame_extraction.h"
#include "pixel/frame/frame_stream.h"
#include "tests/pixel/file_fixtures.h"
#include "tests/pixel/pixel_fixtures.h"
#include "support/grey_frames.h"

namespace velmora::test {
namespace {

constexpr const char* kEncapsulatedUncompressed = "1.2.840.10008.1.2.1.98";

FrameFragmentIndex indexOf(const DicomFile& file, ImageDescription& description) {
    EXPECT_TRUE(readImageDescription(file, description));
    if (!description.isEncapsulated) return {};
    return buildFrameFragmentIndex(file, description.pixelData, description.numberOfFrames);
}

// Every frame through a viewer's load (streamed: `streamAbove` 0) against extractFrame of the
// whole file in memory; returns the frames compared.
int compareAllFrames(const std::vector<uint8_t>& bytes, const std::string& what) {
    const TempFile path(bytes);
    DicomFile whole;
    EXPECT_TRUE(loadDicomBytes(bytes, whole)) << what;
    ImageDescription wholeDescription;
    const FrameFragmentIndex wholeIndex = indexOf(whole, wholeDescription);
    const int32_t frames = availableFrameCount(wholeDescription, wholeIndex);

    DicomFile head;
    FrameStream stream;
    EXPECT_TRUE(loadDicomForViewing(path.name(), head, stream, 0)) << what;
    EXPECT_TRUE(stream.fromDisk) << what;
    ImageDescription description;
    const FrameFragmentIndex index = indexOf(head, description);
    // The head, the offset table and the first bytes of the value, nothing of the frames.
    EXPECT_LE(head.bytes.size(), description.pixelData->valueOffset + 8 + 4 * static_cast<uint64_t>(frames) + 32) << what;
    EXPECT_EQ(availableFrameCount(description, index), frames) << what;
    int compared = 0;
    for (int32_t k = 0; k < frames; ++k) {
        SCOPED_TRACE(testing::Message() << what << " frame " << k);
        FrameBuffer expected;
        FrameBuffer streamed;
        const bool decodes = extractFrame(whole, wholeDescription, wholeIndex, k, expected);
        EXPECT_EQ(readFrame(stream, head, description, index, k, streamed), decodes);
        if (!decodes) continue;
        EXPECT_EQ(streamed.width, expected.width);
        EXPECT_EQ(streamed.isColour, expected.isColour);
        EXPECT_EQ(streamed.rgb, expected.rgb);
        EXPECT_EQ(greySampleCount(streamed), greySampleCount(expected));
        if (greySampleCount(streamed) != greySampleCount(expected)) continue;
        for (size_t i = 0; i < greySampleCount(expected); ++i) {
            // NaN marks padding in both or neither.
            if (greySample(expected, i) != greySample(expected, i)) {
                EXPECT_NE(greySample(streamed, i), greySample(streamed, i)) << i;
            } else {
                EXPECT_EQ(greySample(streamed, i), greySample(expected, i)) << i;
            }
        }
        ++compared;
    }
    FrameBuffer beyond;
    EXPECT_FALSE(readFrame(stream, head, description, index, frames, beyond)) << what;
    EXPECT_FALSE(readFrame(stream, head, description, index, -1, beyond)) << what;
    return compared;
}

TEST(FrameStream, NativeFramesEqualTheWholeFile) {
    for (const char* syntax : {kExplicitLittle, kImplicitLittle, kExplicitBig}) {
        Image image;
        image.rows = 3;
        image.columns = 4;
        image.frames = 5;
        EXPECT_EQ(compareAllFrames(imageFile(image, nativeFrames(5, syntax == kExplicitBig), syntax), syntax), 5);
    }
    // Frames that do not start on a byte, float frames, a frame count beyond the data.
    Image bits;
    bits.rows = 3;
    bits.columns = 3;
    bits.bitsAllocated = bits.bitsStored = 1;
    bits.frames = 5;
    EXPECT_EQ(compareAllFrames(imageFile(bits, raw({0xA5, 0x3C, 0xF0, 0x0F, 0x5A, 0x17})), "1-bit"), 5);
    Image floats;
    floats.rows = 1;
    floats.columns = 2;
    floats.bitsAllocated = floats.bitsStored = 32;
    floats.frames = 5;
    floats.pixelDataElement = 0x0008;
    std::string floatPixels;
    for (int k = 0; k < 10; ++k) floatPixels += raw({0, 0, 0x80 + k, 0x3F});
    EXPECT_EQ(compareAllFrames(imageFile(floats, floatPixels), "float"), 5);
    Image claimsMore;
    claimsMore.rows = 3;
    claimsMore.columns = 4;
    claimsMore.frames = 9;
    EXPECT_EQ(compareAllFrames(imageFile(claimsMore, nativeFrames(4, false)), "Number of Frames beyond the data"), 4);
}

// Encapsulated Uncompressed frames decode to the stored values, so the streamed frames are
// checked as samples, with and without a Basic Offset Table, in one or several fragments.
TEST(FrameStream, EncapsulatedFramesEqualTheWholeFile) {
    std::vector<std::string> frames;
    for (int k = 0; k < 4; ++k) {
        std::string cells;
        for (int i = 0; i < 4; ++i) cells += us(static_cast<uint16_t>(300 * k + 11 * i));
        frames.push_back(cells);
    }
    const std::vector<std::vector<std::string>> whole = {{frames[0]}, {frames[1]}, {frames[2]}, {frames[3]}};
    const std::vector<std::vector<std::string>> split = {
        {frames[0].substr(0, 2), frames[0].substr(2)}, {frames[1]}, {frames[2].substr(0, 4), frames[2].substr(4)},
        {frames[3]}};
    EXPECT_EQ(compareAllFrames(encapsulatedFrames(whole, false, kEncapsulatedUncompressed), "no table"), 4);
    EXPECT_EQ(compareAllFrames(encapsulatedFrames(whole, true, kEncapsulatedUncompressed), "table"), 4);
    EXPECT_EQ(compareAllFrames(encapsulatedFrames(split, true, kEncapsulatedUncompressed), "table, split"), 4);
}

// The head a viewer holds lists as the whole file does: the same elements and lengths, the
// pixel data with its length and every fragment, the same warnings for damaged pixel data.
TEST(FrameStream, HeadListsAsTheWholeFile) {
    Image image;
    image.rows = 3;
    image.columns = 4;
    image.frames = 5;
    std::vector<uint8_t> cutNative = imageFile(image, nativeFrames(5, false));
    cutNative.resize(cutNative.size() - 10);
    std::vector<uint8_t> cutItem = encapsulatedFrames({{"AAAA"}, {"BBBBBB"}, {"CC"}}, true);
    cutItem.resize(cutItem.size() - 11);  // the delimiter and part of the last fragment
    std::vector<uint8_t> foreign = encapsulatedFrames({{"AAAA"}, {"BBBBBB"}, {"CC"}}, false);
    foreign[foreign.size() - 8] = 0x10;  // the delimiter's tag is no item tag
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
        {"native", imageFile(image, nativeFrames(5, false))},
        {"native, big endian", imageFile(image, nativeFrames(5, true), kExplicitBig)},
        {"native, implicit", imageFile(image, nativeFrames(5, false), kImplicitLittle)},
        {"native, cut", cutNative},
        {"encapsulated, table", encapsulatedFrames({{"AAAA", "aa"}, {"BBBBBB"}, {"CC", "cc", "c!"}}, true)},
        {"encapsulated, no table", encapsulatedFrames({{"AAAA"}, {"BBBBBB"}, {"CC"}}, false)},
        {"encapsulated, cut item", cutItem},
        {"encapsulated, foreign tag", foreign},
    };
    for (const auto& [what, bytes] : cases) {
        const TempFile path(bytes);
        DicomFile whole;
        ASSERT_TRUE(loadDicomBytes(bytes, whole)) << what;
        DicomFile head;
        FrameStream stream;
        ASSERT_TRUE(loadDicomForViewing(path.name(), head, stream, 0)) << what;
        EXPECT_TRUE(stream.fromDisk) << what;
        EXPECT_EQ(head.warning, whole.warning) << what;
        EXPECT_EQ(buildTagListing(head, u"f.dcm"), buildTagListing(whole, u"f.dcm")) << what;
    }
}

// Opening walks the item headers only: with fragments of a megabyte each, the bytes read at
// opening stay far below one fragment, and a frame costs its own fragments.
TEST(FrameStream, FragmentIndexReadsNoFragmentData) {
    constexpr size_t kFragment = 1u << 20;
    constexpr int kFrames = 12;
    for (const bool withTable : {false, true}) {
        std::vector<std::vector<std::string>> frames;
        for (int k = 0; k < kFrames; ++k) frames.push_back({std::string(kFragment, static_cast<char>('a' + k))});
        const std::vector<uint8_t> bytes = encapsulatedFrames(frames, withTable);
        const TempFile path(bytes);
        DicomFile head;
        FrameStream stream;
        ASSERT_TRUE(loadDicomForViewing(path.name(), head, stream, 0));
        ASSERT_TRUE(stream.fromDisk);
        // The first head read (256 KiB) may reach into the first fragment; nothing further.
        EXPECT_LT(stream.input.bytesRead, kFragment / 2) << withTable;
        ImageDescription description;
        const FrameFragmentIndex index = indexOf(head, description);
        ASSERT_EQ(index.size(), static_cast<size_t>(kFrames));
        const uint64_t before = stream.input.bytesRead;
        ASSERT_TRUE(readFrameBytes(stream, head, description, index, kFrames - 1));
        EXPECT_EQ(stream.input.bytesRead - before, kFragment);
        EXPECT_EQ(stream.frameBytes, std::vector<uint8_t>(kFragment, static_cast<uint8_t>('a' + kFrames - 1)));
    }
}

// A file lengthened or cut after opening (a copy still running, a scanner writing) gives no
// further frame, as the thumbnail path refuses it.
TEST(FrameStream, FileChangingSizeAfterOpeningFailsTheNextFrame) {
    Image image;
    image.rows = 3;
    image.columns = 4;
    image.frames = 5;
    const std::vector<uint8_t> native = imageFile(image, nativeFrames(5, false));
    const std::vector<uint8_t> encapsulated = encapsulatedFrames({{"AAAA", "aa"}, {"BBBBBB"}, {"CC", "cc"}}, true);
    for (const std::vector<uint8_t>* source : {&native, &encapsulated}) {
        for (const int64_t change : {int64_t{1}, int64_t{4096}, int64_t{-1}}) {
            const TempFile path(*source);
            DicomFile head;
            FrameStream stream;
            ASSERT_TRUE(loadDicomForViewing(path.name(), head, stream, 0));
            ImageDescription description;
            const FrameFragmentIndex index = indexOf(head, description);
            ASSERT_TRUE(readFrameBytes(stream, head, description, index, 0));
            if (change > 0) {
                std::ofstream out(path.path, std::ios::binary | std::ios::app);
                out << std::string(static_cast<size_t>(change), '\0');
            } else {
                std::filesystem::resize_file(path.path, source->size() - static_cast<size_t>(-change));
            }
            EXPECT_FALSE(readFrameBytes(stream, head, description, index, 0)) << change;
            FrameBuffer frame;
            EXPECT_FALSE(readFrame(stream, head, description, index, 0, frame)) << change;
        }
    }
}

// Small files are read whole and their frames come from memory; the handle is given back.
TEST(FrameStream, SmallFilesAreReadWhole) {
    Image image;
    image.rows = 3;
    image.columns = 4;
    image.frames = 5;
    const std::vector<uint8_t> bytes = imageFile(image, nativeFrames(5, false));
    const TempFile path(bytes);
    DicomFile file;
    FrameStream stream;
    ASSERT_TRUE(loadDicomForViewing(path.name(), file, stream));
    EXPECT_FALSE(stream.fromDisk);
    EXPECT_EQ(stream.input.handle, -1);
    EXPECT_EQ(file.bytes, bytes);
    FrameStream other;
    DicomFile none;
    EXPECT_FALSE(loadDicomForViewing(u"/nonexistent/velmora.dcm", none, other, 0));
    const TempFile text(std::vector<uint8_t>(4096, 'a'));
    EXPECT_FALSE(loadDicomForViewing(text.name(), none, other, 0));
}

// Offsets beyond 4 GiB (and beyond the 32-bit address space): a sparse 4.5 GB file of 9000
// Encapsulated Uncompressed frames opens from its head and its last frame decodes. Skipped where
// the file system keeps no sparse files.
// The sparse file is made with POSIX calls (64-bit off_t, st_blocks); the Windows build of the tests
// leaves it to the Linux builds, the 32-bit one among them.
#if !defined(_WIN32)
TEST(FrameStream, LastFrameOfAFileBeyondFourGigabytes) {
    constexpr int kFrames = 9000;
    constexpr uint32_t kFrameBytes = 512u * 1024u;  // 512 x 512 16-bit cells
    Image image;
    image.rows = 512;
    image.columns = 512;
    image.frames = kFrames;
    std::vector<uint8_t> start = encapsulatedFile(image, {}, kEncapsulatedUncompressed);
    start.resize(start.size() - 8);  // the delimiter goes after the frames
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("velmora_sparse_" + std::to_string(::getpid()) + ".dcm");
    struct Remove {
        std::filesystem::path path;
        ~Remove() { std::filesystem::remove(path); }
    } remove{path};
    std::vector<uint8_t> lastFrame(kFrameBytes);
    for (uint32_t i = 0; i < kFrameBytes / 2; ++i) {
        lastFrame[2 * i] = static_cast<uint8_t>(i * 7);
        lastFrame[2 * i + 1] = static_cast<uint8_t>((i >> 8) & 0x0F);
    }
    {
        std::FILE* out = std::fopen(path.string().c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(std::fwrite(start.data(), 1, start.size(), out), start.size());
        uint64_t position = start.size();
        const uint8_t item[8] = {0xFE, 0xFF, 0x00, 0xE0, 0x00, 0x00, 0x08, 0x00};  // length 80000h
        for (int k = 0; k < kFrames; ++k) {
            // Holes for the data of every frame but the last.
            ASSERT_EQ(::fseeko(out, static_cast<off_t>(position), SEEK_SET), 0);
            ASSERT_EQ(std::fwrite(item, 1, 8, out), 8u);
            position += 8;
            if (k == kFrames - 1) ASSERT_EQ(std::fwrite(lastFrame.data(), 1, kFrameBytes, out), kFrameBytes);
            position += kFrameBytes;
        }
        ASSERT_EQ(::fseeko(out, static_cast<off_t>(position), SEEK_SET), 0);
        const uint8_t delimiter[8] = {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};
        ASSERT_EQ(std::fwrite(delimiter, 1, 8, out), 8u);
        ASSERT_EQ(std::fclose(out), 0);
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.string().c_str(), &info), 0);
    ASSERT_GT(static_cast<uint64_t>(info.st_size), 4500000000ull);
    if (static_cast<uint64_t>(info.st_blocks) * 512 > (64ull << 20)) GTEST_SKIP() << "no sparse files here";

    DicomFile head;
    FrameStream stream;
    ASSERT_TRUE(loadDicomForViewing(fromUtf8(path.string()), head, stream));
    ASSERT_TRUE(stream.fromDisk);
    EXPECT_LT(head.bytes.size(), 1u << 20);
    ImageDescription description;
    const FrameFragmentIndex index = indexOf(head, description);
    ASSERT_EQ(availableFrameCount(description, index), kFrames);
    EXPECT_GT(index.back().front().offset, 1ull << 32);
    FrameBuffer frame;
    ASSERT_TRUE(readFrame(stream, head, description, index, kFrames - 1, frame));
    ASSERT_EQ(greySampleCount(frame), kFrameBytes / 2);
    for (uint32_t i = 0; i < kFrameBytes / 2; i += 4099) {
        EXPECT_EQ(greySample(frame, i), static_cast<float>(((i >> 8) & 0x0F) * 256 + ((i * 7) & 0xFF))) << i;
    }
    ASSERT_TRUE(readFrame(stream, head, description, index, kFrames / 2, frame));
    EXPECT_EQ(greySample(frame, 12345), 0.0f);
}
#endif

// Frames large enough to keep their cells take the bytes read from disk as they are, and leave
// the stream the frame's old buffer, so that stepping keeps reusing the same two rooms.
TEST(FrameStream, FramesTakingTheirBytesLeaveTheStreamARoom) {
    for (const int samples : {1, 3}) {
        SCOPED_TRACE(samples);
        Image image;
        image.rows = 256;
        image.columns = 256;
        image.samplesPerPixel = samples;
        image.bitsStored = 12;
        image.frames = 3;
        if (samples == 3) image.photometric = "RGB";
        const size_t frameBytes = size_t{256} * 256 * 2 * static_cast<size_t>(samples);
        std::string pixels(3 * frameBytes, '\0');
        for (size_t i = 0; i < pixels.size(); i += 2) pixels[i] = static_cast<char>(i * 7 / 2 + i / frameBytes);
        const std::vector<uint8_t> bytes = imageFile(image, pixels);
        const TempFile path(bytes);
        DicomFile whole;
        ASSERT_TRUE(loadDicomBytes(bytes, whole));
        DicomFile head;
        FrameStream stream;
        ASSERT_TRUE(loadDicomForViewing(path.name(), head, stream, 0));
        ASSERT_TRUE(stream.fromDisk);
        ImageDescription description;
        const FrameFragmentIndex index = indexOf(head, description);
        FrameBuffer frame;
        int step = 0;
        for (const int32_t k : {0, 1, 2, 1, 0}) {
            ASSERT_TRUE(readFrame(stream, head, description, index, k, frame)) << k;
            FrameBuffer expected;
            ASSERT_TRUE(extractFrame(whole, description, {}, k, expected)) << k;
            if (samples == 1) {
                EXPECT_EQ(frame.greyCellBytes, 2) << k;
                EXPECT_EQ(greyFloats(frame), greyFloats(expected)) << k;
            } else {
                EXPECT_EQ(frame.rgb, expected.rgb) << k;
                EXPECT_EQ(frame.colourCells, expected.colourCells) << k;
            }
            EXPECT_EQ(stream.bytesFrame, -1) << k;  // the frame holds its bytes now
            if (step++ > 0) EXPECT_GE(stream.frameBytes.capacity(), frameBytes) << k;
        }
    }
}

}  // namespace
}  // namespace velmora::test
