// loadSingleFrame: one frame read by position gives what the whole file gives for that frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "dicom/file_reader.h"
#include "dicom/text.h"
#include "pixel/codec/codec_dispatch.h"
#include "pixel/frame/frame_extraction.h"
#include "pixel/frame/single_frame_read.h"
#include "tests/pixel/file_fixtures.h"
#include "tests/pixel/pixel_fixtures.h"
#include "support/grey_frames.h"

namespace velmora::test {
namespace {

std::vector<float> frameSamples(const DicomFile& file, int32_t number) {
    ImageDescription description;
    EXPECT_TRUE(readImageDescription(file, description));
    FrameFragmentIndex index;
    if (description.isEncapsulated) {
        index = buildFrameFragmentIndex(file, description.pixelData, description.numberOfFrames);
    }
    FrameBuffer frame;
    EXPECT_TRUE(extractFrame(file, description, index, number, frame)) << number;
    return greyFloats(frame);
}

TEST(SingleFrameRead, NativeFramesEqualTheWholeFile) {
    const char* syntaxes[] = {kExplicitLittle, kImplicitLittle, kExplicitBig};
    for (const char* syntax : syntaxes) {
        Image image;
        image.rows = 3;
        image.columns = 4;
        image.frames = 5;
        const std::vector<uint8_t> bytes = imageFile(image, nativeFrames(5, syntax == kExplicitBig), syntax);
        const TempFile file(bytes);
        DicomFile whole;
        ASSERT_TRUE(loadDicomBytes(bytes, whole));
        for (const int32_t wanted : {0, 1, 4, kMiddleFrame}) {
            const int32_t expectedNumber = wanted == kMiddleFrame ? 2 : wanted;
            for (const uint64_t limit : {uint64_t{0}, kSingleFrameWholeReadLimit}) {
                DicomFile one;
                SingleFrame chosen;
                ASSERT_TRUE(loadSingleFrame(file.name(), wanted, one, chosen, limit)) << syntax << " " << wanted;
                EXPECT_EQ(chosen.frameInSource, expectedNumber);
                EXPECT_EQ(chosen.frameInFile, limit == 0 ? 0 : expectedNumber);
                if (limit == 0) EXPECT_LT(one.bytes.size(), bytes.size());
                EXPECT_EQ(frameSamples(one, chosen.frameInFile), frameSamples(whole, expectedNumber))
                    << syntax << " frame " << wanted << " limit " << limit;
            }
        }
        DicomFile one;
        SingleFrame chosen;
        EXPECT_FALSE(loadSingleFrame(file.name(), 5, one, chosen, 0));
        EXPECT_FALSE(loadSingleFrame(file.name(), -2, one, chosen, 0));
    }
}

// A Per-frame Functional Groups Sequence whose item k holds Rescale Intercept "k00".
std::string perFrameIntercepts(int frames) {
    Bytes b;
    for (int k = 0; k < frames; ++k) {
        b.item(0xFFFFFFFF).explicitHeader(0x0028, 0x9145, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
        b.explicitElement(0x0028, 0x1052, "DS", text(std::to_string(k) + "00")).itemEnd().sequenceEnd().itemEnd();
    }
    return std::string(b.data.begin(), b.data.end());
}

// Frames that do not start on a byte (1-bit), float frames and per-frame rescale: the one-frame
// file gives the samples the whole file gives.
TEST(SingleFrameRead, BitFloatAndPerFrameLayoutsEqualTheWholeFile) {
    struct Case {
        const char* name;
        Image image;
        std::string pixels;
    };
    std::vector<Case> cases;
    Image bits;
    bits.rows = 3;
    bits.columns = 3;
    bits.bitsAllocated = bits.bitsStored = 1;
    bits.frames = 5;  // 45 bits
    cases.push_back({"1-bit", bits, raw({0xA5, 0x3C, 0xF0, 0x0F, 0x5A, 0x17})});
    Image floats;
    floats.rows = 1;
    floats.columns = 2;
    floats.bitsAllocated = floats.bitsStored = 32;
    floats.frames = 5;
    floats.pixelDataElement = 0x0008;
    std::string floatPixels;
    for (int k = 0; k < 10; ++k) floatPixels += raw({0, 0, 0x80 + k, 0x3F});
    cases.push_back({"float", floats, floatPixels});
    Image groups;
    groups.rows = 3;
    groups.columns = 4;
    groups.frames = 5;
    groups.pixelRepresentation = 1;
    groups.extra.push_back({0x5200, 0x9230, "SQ", perFrameIntercepts(5)});
    cases.push_back({"per-frame rescale", groups, nativeFrames(5, false)});
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = imageFile(c.image, c.pixels);
        const TempFile file(bytes);
        DicomFile whole;
        ASSERT_TRUE(loadDicomBytes(bytes, whole));
        for (int32_t k = 0; k < 5; ++k) {
            SCOPED_TRACE(testing::Message() << c.name << " frame " << k);
            DicomFile one;
            SingleFrame chosen;
            ASSERT_TRUE(loadSingleFrame(file.name(), k, one, chosen, 0));
            EXPECT_EQ(chosen.frameInFile, 0);
            EXPECT_EQ(frameSamples(one, 0), frameSamples(whole, k));
        }
        DicomFile one;
        SingleFrame chosen;
        EXPECT_FALSE(loadSingleFrame(file.name(), 5, one, chosen, 0)) << c.name;
    }
}

TEST(SingleFrameRead, TruncatedNativeDataCountsOnlyWholeFrames) {
    Image image;
    image.rows = 3;
    image.columns = 4;
    image.frames = 5;
    std::vector<uint8_t> bytes = imageFile(image, nativeFrames(5, false));
    bytes.resize(bytes.size() - 10);  // frame 4 incomplete: frames 0..3 remain
    const TempFile file(bytes);
    DicomFile one;
    SingleFrame chosen;
    ASSERT_TRUE(loadSingleFrame(file.name(), kMiddleFrame, one, chosen, 0));
    EXPECT_EQ(chosen.frameInSource, 2);
    EXPECT_TRUE(loadSingleFrame(file.name(), 3, one, chosen, 0));
    EXPECT_FALSE(loadSingleFrame(file.name(), 4, one, chosen, 0));
}

TEST(SingleFrameRead, HeaderBeyondTheFirstReadGrowsTheHead) {
    Image image;
    image.rows = 3;
    image.columns = 4;
    image.frames = 3;
    // A 3 MB private value before the pixel data pushes its header past the first read.
    image.extra.push_back({0x0029, 0x1010, "OB", std::string(3u << 20, 'x')});
    const std::vector<uint8_t> bytes = imageFile(image, nativeFrames(3, false));
    const TempFile file(bytes);
    DicomFile whole;
    ASSERT_TRUE(loadDicomBytes(bytes, whole));
    DicomFile one;
    SingleFrame chosen;
    ASSERT_TRUE(loadSingleFrame(file.name(), 2, one, chosen, 0));
    EXPECT_EQ(frameSamples(one, 0), frameSamples(whole, 2));
}

std::vector<uint8_t> frameBytes(const DicomFile& file, int32_t number) {
    ImageDescription description;
    EXPECT_TRUE(readImageDescription(file, description));
    const FrameFragmentIndex index = buildFrameFragmentIndex(file, description.pixelData, description.numberOfFrames);
    std::vector<uint8_t> bytes;
    if (number < 0 || static_cast<size_t>(number) >= index.size()) return bytes;
    EXPECT_TRUE(gatherFrameBytes(file, index[static_cast<size_t>(number)], bytes));
    return bytes;
}

TEST(SingleFrameRead, EncapsulatedFramesEqualTheWholeFile) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> frames;
        bool withTable;
    };
    const Case cases[] = {
        {"one fragment per frame", {{"AAAA"}, {"BBBBBB"}, {"CC"}}, false},
        {"table, split frames", {{"AAAA", "aa"}, {"BBBBBB"}, {"CC", "cc", "c!"}, {"DD"}}, true},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> bytes = encapsulatedFrames(c.frames, c.withTable);
        const TempFile file(bytes);
        DicomFile whole;
        ASSERT_TRUE(loadDicomBytes(bytes, whole));
        for (int32_t k = 0; k < static_cast<int32_t>(c.frames.size()); ++k) {
            DicomFile one;
            SingleFrame chosen;
            ASSERT_TRUE(loadSingleFrame(file.name(), k, one, chosen, 0)) << c.name << " " << k;
            EXPECT_EQ(chosen.frameInFile, 0);
            EXPECT_EQ(frameBytes(one, 0), frameBytes(whole, k)) << c.name << " frame " << k;
        }
        DicomFile one;
        SingleFrame chosen;
        ASSERT_TRUE(loadSingleFrame(file.name(), kMiddleFrame, one, chosen, 0));
        EXPECT_EQ(chosen.frameInSource, static_cast<int32_t>(c.frames.size()) / 2);
        EXPECT_FALSE(loadSingleFrame(file.name(), static_cast<int32_t>(c.frames.size()), one, chosen, 0));
    }
}

TEST(SingleFrameRead, RefusesWhatIsNotAnImage) {
    const TempFile text(std::vector<uint8_t>(4096, 'a'));
    const TempFile noPixels(part10(kExplicitLittle).explicitElement(0x0008, 0x0060, "CS", "CT").data);
    for (const uint64_t limit : {uint64_t{0}, kSingleFrameWholeReadLimit}) {
        DicomFile one;
        SingleFrame chosen;
        EXPECT_FALSE(loadSingleFrame(text.name(), 0, one, chosen, limit));
        EXPECT_FALSE(loadSingleFrame(noPixels.name(), 0, one, chosen, limit));
        EXPECT_FALSE(loadSingleFrame(u"/nonexistent/velmora.dcm", 0, one, chosen, limit));
    }
}

// A file that another program lengthens or cuts after it was opened (a scanner still writing, a
// copy in progress) gives no frame, whether it is read whole or by position: the frame would mix
// two versions of the file, or the header's promises no longer hold.
TEST(SingleFrameRead, FileChangingSizeWhileReadGivesNothing) {
    Image image;
    image.rows = 3;
    image.columns = 4;
    image.frames = 5;
    const std::vector<uint8_t> native = imageFile(image, nativeFrames(5, false));
    const std::vector<uint8_t> encapsulated = encapsulatedFrames({{"AAAA", "aa"}, {"BBBBBB"}, {"CC", "cc"}}, true);
    struct Change {
        const char* what;
        int64_t bytes;  // appended when positive, cut when negative
    };
    const Change changes[] = {{"unchanged", 0}, {"grows by 1", 1}, {"grows by 4096", 4096},
                              {"shrinks by 1", -1}, {"loses its last frame", -24}};
    for (const std::vector<uint8_t>* source : {&native, &encapsulated}) {
        for (const Change& change : changes) {
            for (const uint64_t limit : {uint64_t{0}, kSingleFrameWholeReadLimit}) {
                const TempFile file(*source);
                RandomAccessFile input;
                ASSERT_TRUE(openRandomAccessFile(file.name(), input));
                if (change.bytes > 0) {
                    std::ofstream out(file.path, std::ios::binary | std::ios::app);
                    out << std::string(static_cast<size_t>(change.bytes), '\0');
                } else if (change.bytes < 0) {
                    std::filesystem::resize_file(file.path, source->size() - static_cast<size_t>(-change.bytes));
                }
                DicomFile one;
                SingleFrame chosen;
                EXPECT_EQ(loadSingleFrame(input, 0, one, chosen, limit), change.bytes == 0)
                    << (source == &native ? "native, " : "encapsulated, ") << change.what << ", limit " << limit;
            }
        }
    }
}

}  // namespace
}  // namespace velmora::test

namespace velmora::test {
namespace {

// Every cut and a spread of flipped bytes: loading one frame by position either fails or gives a
// file whose frame decodes or fails cleanly (the sanitizer builds watch the reads).
TEST(SingleFrameRead, DamagedFilesFailOrLoad) {
    Image image;
    image.rows = 3;
    image.columns = 4;
    image.frames = 5;
    const std::vector<std::vector<uint8_t>> sources = {
        imageFile(image, nativeFrames(5, false)),
        encapsulatedFrames({{"AAAA", "aa"}, {"BBBBBB"}, {"CC", "cc", "c!"}, {"DD"}}, true),
    };
    int loaded = 0;
    for (const std::vector<uint8_t>& source : sources) {
        std::vector<std::vector<uint8_t>> damaged;
        for (size_t cut = 0; cut < source.size(); cut += 3) damaged.emplace_back(source.begin(), source.begin() + cut);
        for (size_t at = 0; at < source.size(); at += 5) {
            std::vector<uint8_t> flipped = source;
            flipped[at] ^= static_cast<uint8_t>(0x5A + at);
            damaged.push_back(std::move(flipped));
        }
        for (const std::vector<uint8_t>& bytes : damaged) {
            const TempFile file(bytes);
            DicomFile one;
            SingleFrame chosen;
            if (!loadSingleFrame(file.name(), kMiddleFrame, one, chosen, 0)) continue;
            ++loaded;
            ImageDescription description;
            if (!readImageDescription(one, description)) continue;
            FrameBuffer frame;
            const FrameFragmentIndex index =
                buildFrameFragmentIndex(one, description.pixelData, description.numberOfFrames);
            (void)extractFrame(one, description, index, chosen.frameInFile, frame);
        }
    }
    EXPECT_GT(loaded, 0);
}

}  // namespace
}  // namespace velmora::test
