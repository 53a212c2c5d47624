// Cine playback without windows: a host clock and timer stand-in, the loop, the stops.
#include <gtest/gtest.h>

#include <vector>

#include "dicom/file_reader.h"
#include "display/frame_selection.h"
#include "display/viewer_setup.h"
#include "plugin/cine_playback.h"
#include "plugin/context_menu.h"
#include "plugin/viewer_input.h"
#include "support/dicom_builder.h"

namespace velmora {
namespace {

struct FakeTimer {
    double now = 0.0;
    std::vector<double> delays;  // every scheduling, in order
    int cancels = 0;
};
FakeTimer* g_timer = nullptr;

ViewerHost fakeHost() {
    ViewerHost host;
    host.scheduleCine = [](ViewerState&, double delay) { g_timer->delays.push_back(delay); };
    host.cancelCine = [](ViewerState&) { ++g_timer->cancels; };
    host.clockMilliseconds = [] { return g_timer->now; };
    return host;
}

// A 2 x 2 file of four 8-bit frames that records a Frame Time of 40 ms.
std::vector<uint8_t> fourFrames() {
    test::Bytes b = test::part10("1.2.840.10008.1.2.1");
    auto us = [&](uint16_t element, int value) { b.explicitHeader(0x0028, element, "US", 2).u16(static_cast<uint16_t>(value)); };
    b.explicitElement(0x0018, 0x1063, "DS", "40");
    us(0x0002, 1);
    b.explicitElement(0x0028, 0x0004, "CS", "MONOCHROME2 ");
    b.explicitElement(0x0028, 0x0008, "IS", "4 ");
    us(0x0010, 2);
    us(0x0011, 2);
    us(0x0100, 8);
    us(0x0101, 8);
    us(0x0103, 0);
    b.explicitHeader(0x7FE0, 0x0010, "OB", 16);
    for (int i = 0; i < 16; ++i) b.u8(static_cast<uint8_t>(i * 16));
    return b.data;
}

struct Cine : ::testing::Test {
    FakeTimer timer;
    ViewerHost host = fakeHost();
    ViewerState state;
    void SetUp() override {
        g_timer = &timer;
        state.host = &host;
        ASSERT_TRUE(loadDicomBytes(fourFrames(), state.file));
        ASSERT_TRUE(prepareViewerImage(state));
        ASSERT_TRUE(selectFrame(state, 0, true));
        state.hasImage = true;
    }
    void TearDown() override { g_timer = nullptr; }
};

TEST_F(Cine, PlaysEveryFrameInALoopAtTheFileRate) {
    applyImageKey(state, viewerKeyAction('C', {}, ViewMode::Image, true), false);
    ASSERT_TRUE(state.cinePlaying);
    ASSERT_EQ(timer.delays, std::vector<double>{40.0});
    std::vector<int32_t> shown;
    for (int k = 0; k < 6; ++k) {
        timer.now += 40.0;
        cineTick(state);
        shown.push_back(state.currentFrame);
    }
    EXPECT_EQ(shown, (std::vector<int32_t>{1, 2, 3, 0, 1, 2}));
    EXPECT_NEAR(achievedCineRate(state.cineMeter), 25.0, 1e-9);
    // Decoding fell 15 ms behind: the next frame comes sooner; 100 ms behind: at once, not skipped.
    timer.now += 55.0;
    cineTick(state);
    EXPECT_EQ(state.currentFrame, 3);
    EXPECT_EQ(timer.delays.back(), 25.0);
    timer.now += 140.0;
    cineTick(state);
    EXPECT_EQ(state.currentFrame, 0);
    EXPECT_EQ(timer.delays.back(), 0.0);
    applyImageKey(state, viewerKeyAction('C', {}, ViewMode::Image, true), false);
    EXPECT_FALSE(state.cinePlaying);
    EXPECT_EQ(timer.cancels, 1);
    cineTick(state);  // a tick already queued does nothing after the stop
    EXPECT_EQ(state.currentFrame, 0);
}

TEST_F(Cine, SteppingSpaceSizeModeAndTheMenuStopIt) {
    const std::vector<std::pair<const char*, void (*)(ViewerState&)>> stops = {
        {"next frame", [](ViewerState& s) { applyImageKey(s, KeyAction::NextFrame, false); }},
        {"first frame", [](ViewerState& s) { applyImageKey(s, KeyAction::FirstFrame, false); }},
        {"Space", [](ViewerState& s) { applyImageKey(s, viewerKeyAction(0x20, {}, ViewMode::Image, true), false); }},
        {"Z", [](ViewerState& s) { applyImageKey(s, KeyAction::NextSizeMode, false); }},
        {"menu size mode", [](ViewerState& s) { (void)applyMenuCommand(s, kCommandActualSize, {}); }},
        {"menu entry", [](ViewerState& s) { (void)applyMenuCommand(s, kCommandCine, {}); }},
    };
    for (const auto& [what, stop] : stops) {
        startCine(state);
        timer.now += 40.0;
        cineTick(state);
        ASSERT_TRUE(state.cinePlaying) << what;
        const int cancels = timer.cancels;
        stop(state);
        EXPECT_FALSE(state.cinePlaying) << what;
        EXPECT_EQ(timer.cancels, cancels + 1) << what;
    }
    (void)applyMenuCommand(state, kCommandCine, {});
    EXPECT_TRUE(state.cinePlaying) << "the menu entry starts it too";
    const ContextMenu menu = buildContextMenu(state, true);
    bool checked = false;
    for (const MenuEntry& entry : menu.entries) checked |= entry.id == kCommandCine && entry.checked;
    EXPECT_TRUE(checked);
}

TEST_F(Cine, NothingToPlay) {
    state.frameCount = 1;
    startCine(state);
    EXPECT_FALSE(state.cinePlaying);
    state.frameCount = 4;
    ViewerHost noTimer;
    state.host = &noTimer;
    startCine(state);
    EXPECT_FALSE(state.cinePlaying) << "a host without a timer (the command line) cannot play";
}

}  // namespace
}  // namespace velmora
