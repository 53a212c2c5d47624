#include "plugin/show_flags.h"

namespace velmora {

namespace {

void applyPresentationFlags(ViewerState& state, int32_t flags) {
    state.fitLargerOnly = (flags & kShowFitToWindow) != 0 && (flags & kShowFitLargerOnly) != 0;
    state.centreImage = (flags & kShowCenter) != 0;
    state.darkMode = (flags & kShowDarkMode) != 0;
}

}  // namespace

SizeMode sizeModeForFlags(int32_t flags) noexcept {
    return (flags & kShowFitToWindow) != 0 ? SizeMode::FitToWindow : SizeMode::FitToWidth;
}

void applyOpeningFlags(ViewerState& state, int32_t flags) {
    applyPresentationFlags(state, flags);
    // A missing key reads as the fallback; no stored mode is negative.
    const int saved = hostReadSettingInt(state, u"Image", u"Fit", -1);
    state.sizeModeFromFlags = saved < 0;
    if (state.sizeModeFromFlags) state.sizeMode = sizeModeForFlags(flags);
}

void applyNewParams(ViewerState& state, int32_t flags) {
    applyPresentationFlags(state, flags);
    state.sizeMode = sizeModeForFlags(flags);
    state.sizeModeFromFlags = true;
    state.scrollY = 0;
    hostRepaint(state);
}

}  // namespace velmora
