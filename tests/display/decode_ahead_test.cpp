// The next frame decoded on a worker thread while the viewer shows this one: the frames handed
// over equal the viewer's own decoding, the direction follows the steps, and the worker stops
// cleanly at close, with a request or a decode in flight. Run under the thread sanitizer too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include "dicom/file_reader.h"
#include "display/decode_ahead.h"
#include "display/frame_selection.h"
#include "display/viewer_setup.h"
#include "pixel/frame/frame_extraction.h"
#include "support/memory_host.h"
#include "tests/pixel/file_fixtures.h"
#include "support/grey_frames.h"

namespace velmora::test {
namespace {

constexpr int kFrames = 12;
constexpr int kRows = 48;
constexpr int kColumns = 40;

// Frame k, pixel i: 97 k + i, so that every frame and pixel differs.
std::vector<uint8_t> stackFile(int frames) {
    Image image;
    image.rows = kRows;
    image.columns = kColumns;
    image.frames = frames;
    std::string pixels;
    for (int k = 0; k < frames; ++k) {
        for (int i = 0; i < kRows * kColumns; ++i) pixels += us(static_cast<uint16_t>(97 * k + i), false);
    }
    return imageFile(image, pixels);
}

// A viewer on `bytes`: from memory, or (fromDisk) streamed from `path`, as the plug-in opens it.
std::unique_ptr<ViewerState> openViewer(const std::vector<uint8_t>& bytes, const TempFile* path) {
    auto state = std::make_unique<ViewerState>();
    state->host = &memory::host();
    state->decodeAheadEnabled = true;
    if (path != nullptr) {
        state->filePath = path->name();
        EXPECT_TRUE(loadDicomForViewing(state->filePath, state->file, state->frameStream, 0));
        EXPECT_TRUE(state->frameStream.fromDisk);
    } else {
        EXPECT_TRUE(loadDicomBytes(bytes, state->file));
    }
    EXPECT_TRUE(prepareViewerImage(*state));
    EXPECT_TRUE(selectFrame(*state, 0, true));
    return state;
}

void expectFrame(const ViewerState& state, const DicomFile& whole, int32_t k) {
    ImageDescription description;
    ASSERT_TRUE(readImageDescription(whole, description));
    FrameBuffer expected;
    ASSERT_TRUE(extractFrame(whole, description, {}, k, expected));
    EXPECT_EQ(state.currentFrame, k);
    EXPECT_EQ(state.frame.width, expected.width);
    EXPECT_EQ(greyFloats(state.frame), greyFloats(expected)) << "frame " << k;
}

TEST(DecodeAhead, StepsFindTheNextFrameReadyInEitherDirection) {
    const std::vector<uint8_t> bytes = stackFile(kFrames);
    DicomFile whole;
    ASSERT_TRUE(loadDicomBytes(bytes, whole));
    const TempFile path(bytes);
    for (const bool fromDisk : {false, true}) {
        SCOPED_TRACE(fromDisk ? "from disk" : "from memory");
        std::unique_ptr<ViewerState> state = openViewer(bytes, fromDisk ? &path : nullptr);
        // Forward: each step takes the frame the worker decoded while the one before was shown.
        for (int32_t k = 1; k < kFrames; ++k) {
            waitForDecodeAhead(state->decodeAhead);
            ASSERT_TRUE(selectFrame(*state, k, false));
            expectFrame(*state, whole, k);
            EXPECT_EQ(state->decodeAhead.framesTaken, static_cast<uint64_t>(k));
            if (fromDisk) EXPECT_EQ(state->frameStream.bytesFrame, k);  // its bytes came along
        }
        // The first step back is decoded by the viewer; the worker then turns round.
        const uint64_t before = state->decodeAhead.framesTaken;
        ASSERT_TRUE(selectFrame(*state, kFrames - 2, false));
        expectFrame(*state, whole, kFrames - 2);
        EXPECT_EQ(state->decodeAhead.framesTaken, before);
        for (int32_t k = kFrames - 3; k >= 0; --k) {
            waitForDecodeAhead(state->decodeAhead);
            ASSERT_TRUE(selectFrame(*state, k, false));
            expectFrame(*state, whole, k);
        }
        EXPECT_EQ(state->decodeAhead.framesTaken, before + static_cast<uint64_t>(kFrames - 2));
    }
}

// Steps as fast as they come, in any order: whatever the worker is doing, each frame shown is
// that frame, and the viewer never waits for a frame it did not ask for.
TEST(DecodeAhead, FramesEqualTheirOwnDecodingWhateverTheWorkerIsDoing) {
    const std::vector<uint8_t> bytes = stackFile(kFrames);
    DicomFile whole;
    ASSERT_TRUE(loadDicomBytes(bytes, whole));
    const TempFile path(bytes);
    std::mt19937 random(7);
    for (const bool fromDisk : {false, true}) {
        std::unique_ptr<ViewerState> state = openViewer(bytes, fromDisk ? &path : nullptr);
        for (int step = 0; step < 200; ++step) {
            const int32_t k = step % 3 == 0 ? static_cast<int32_t>(random() % kFrames)
                                            : std::min(kFrames - 1, state->currentFrame + 1);
            ASSERT_TRUE(selectFrame(*state, k, false));
            expectFrame(*state, whole, k);
        }
    }
}

TEST(DecodeAhead, CinePlaysOnFromTheLastFrameToTheFirst) {
    const std::vector<uint8_t> bytes = stackFile(3);
    std::unique_ptr<ViewerState> state = openViewer(bytes, nullptr);
    state->cinePlaying = true;
    ASSERT_TRUE(selectFrame(*state, 2, false));
    waitForDecodeAhead(state->decodeAhead);
    const uint64_t before = state->decodeAhead.framesTaken;
    ASSERT_TRUE(selectFrame(*state, 0, false));
    EXPECT_EQ(state->decodeAhead.framesTaken, before + 1);
}

// A frame decoded ahead from a file that changed size since is not shown, as the viewer's own
// read of it would fail.
TEST(DecodeAhead, FileChangedOnDiskGivesNoFrame) {
    const std::vector<uint8_t> bytes = stackFile(4);
    const TempFile path(bytes);
    std::unique_ptr<ViewerState> state = openViewer(bytes, &path);
    waitForDecodeAhead(state->decodeAhead);  // frame 1, read before the change
    {
        std::ofstream out(path.path, std::ios::binary | std::ios::app);
        out << std::string(64, '\0');
    }
    EXPECT_FALSE(selectFrame(*state, 1, false));
    EXPECT_EQ(state->currentFrame, 0);
    EXPECT_EQ(state->decodeAhead.framesTaken, 0u);
}

TEST(DecodeAhead, WorkerStopsAtCloseAndIsNotCopied) {
    const std::vector<uint8_t> bytes = stackFile(kFrames);
    const TempFile path(bytes);
    for (int round = 0; round < 40; ++round) {
        // Closed with a request queued or a frame being decoded (no wait): the worker is joined.
        std::unique_ptr<ViewerState> state = openViewer(bytes, round % 2 == 0 ? &path : nullptr);
        if (round % 3 == 0) {
            // A snapshot has no worker of its own; the original keeps its worker.
            const ViewerState copy = *state;
            EXPECT_FALSE(copy.decodeAhead.worker);
            EXPECT_TRUE(state->decodeAhead.worker);
        }
        if (round % 4 == 1) stopDecodeAhead(state->decodeAhead);
        state.reset();
    }
    // Without the plug-in's switch no worker starts (a one-shot render wants none).
    auto plain = std::make_unique<ViewerState>();
    plain->host = &memory::host();
    ASSERT_TRUE(loadDicomBytes(bytes, plain->file));
    ASSERT_TRUE(prepareViewerImage(*plain));
    ASSERT_TRUE(selectFrame(*plain, 0, true));
    EXPECT_FALSE(plain->decodeAhead.worker);
}

}  // namespace
}  // namespace velmora::test
