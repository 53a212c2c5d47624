// The Lister's show flags: the size mode they choose when none is saved, centring, "fit larger
// only", dark mode, and lc_newparams on an open viewer.
#include <gtest/gtest.h>

#include "plugin/show_flags.h"
#include "plugin/viewer_actions.h"
#include "support/memory_host.h"

namespace velmora {
namespace {

struct ShowFlags : ::testing::Test {
    ViewerState state;
    void SetUp() override {
        memory::deleteSettingSection(u"Image");
        memory::repaintCount = 0;
        state.host = &memory::host();
    }
    void TearDown() override { memory::deleteSettingSection(u"Image"); }
};

TEST_F(ShowFlags, OpeningWithoutASavedSizeMode) {
    struct Case {
        int32_t flags;
        SizeMode sizeMode;
        bool largerOnly, centre, dark;
    };
    const Case cases[] = {
        {0, SizeMode::FitToWidth, false, false, false},
        {2, SizeMode::FitToWindow, false, false, false},
        {2 | 32, SizeMode::FitToWindow, true, false, false},
        {32, SizeMode::FitToWidth, false, false, false},  // "larger only" means nothing without fit to window
        {2 | 32 | 64, SizeMode::FitToWindow, true, true, false},
        {64, SizeMode::FitToWidth, false, true, false},
        {128, SizeMode::FitToWidth, false, false, true},
        {2 | 16 | 128, SizeMode::FitToWindow, false, false, true},
    };
    for (const Case& c : cases) {
        ViewerState s;
        s.host = &memory::host();
        s.sizeMode = SizeMode::FitToWidth;  // as the settings' fallback leaves it
        applyOpeningFlags(s, c.flags);
        EXPECT_EQ(s.sizeMode, c.sizeMode) << c.flags;
        EXPECT_TRUE(s.sizeModeFromFlags) << c.flags;
        EXPECT_EQ(s.fitLargerOnly, c.largerOnly) << c.flags;
        EXPECT_EQ(s.centreImage, c.centre) << c.flags;
        EXPECT_EQ(s.darkMode, c.dark) << c.flags;
    }
}

TEST_F(ShowFlags, ASavedSizeModeWins) {
    for (int saved : {0, 1, 2}) {
        memory::writeSettingInt(u"Image", u"Fit", saved);
        state.sizeMode = sizeModeFromSetting(saved);  // as the opening read it
        applyOpeningFlags(state, 2 | 32 | 64 | 128);
        EXPECT_EQ(state.sizeMode, sizeModeFromSetting(saved));
        EXPECT_FALSE(state.sizeModeFromFlags) << "no \"larger only\" cap on the user's own fit";
        EXPECT_TRUE(state.centreImage);
        EXPECT_TRUE(state.darkMode);
    }
}

TEST_F(ShowFlags, TheUsersChoiceIsSavedAndEndsTheFlagsFit) {
    applyOpeningFlags(state, 2 | 32);
    EXPECT_TRUE(state.sizeModeFromFlags);
    setSizeMode(state, SizeMode::FitToWindow);
    EXPECT_FALSE(state.sizeModeFromFlags);
    EXPECT_EQ(memory::readSettingInt(u"Image", u"Fit", -1), 1);
    ViewerState next;
    next.host = &memory::host();
    next.sizeMode = SizeMode::FitToWindow;
    applyOpeningFlags(next, 0);
    EXPECT_EQ(next.sizeMode, SizeMode::FitToWindow) << "the next viewer opens as the user chose";
}

TEST_F(ShowFlags, NewParamsApplyToTheOpenViewer) {
    memory::writeSettingInt(u"Image", u"Fit", 2);
    state.sizeMode = SizeMode::ActualSize;
    applyOpeningFlags(state, 0);
    state.scrollY = 300;
    applyNewParams(state, 2 | 32 | 64 | 128);
    EXPECT_EQ(state.sizeMode, SizeMode::FitToWindow);
    EXPECT_TRUE(state.sizeModeFromFlags);
    EXPECT_TRUE(state.fitLargerOnly);
    EXPECT_TRUE(state.centreImage);
    EXPECT_TRUE(state.darkMode);
    EXPECT_EQ(state.scrollY, 0);
    EXPECT_EQ(memory::repaintCount, 1);
    EXPECT_EQ(memory::readSettingInt(u"Image", u"Fit", -1), 2) << "the Lister's options are not saved as the user's";
    applyNewParams(state, 0);
    EXPECT_EQ(state.sizeMode, SizeMode::FitToWidth);
    EXPECT_FALSE(state.fitLargerOnly || state.centreImage || state.darkMode);
}

}  // namespace
}  // namespace velmora
