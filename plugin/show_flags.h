#pragma once
// The Lister's show flags (its lcp_ values, given to ListLoad and again by ListSendCommand with
// lc_newparams) and what they do to a viewer: how a picture is fitted, whether it is centred,
// and dark mode.
#include <cstdint>

#include "display/viewer_state.h"

namespace velmora {

inline constexpr int32_t kShowFitToWindow = 2;     // lcp_fittowindow
inline constexpr int32_t kShowForceShow = 16;      // lcp_forceshow
inline constexpr int32_t kShowFitLargerOnly = 32;  // lcp_fitlargeronly, always with lcp_fittowindow
inline constexpr int32_t kShowCenter = 64;         // lcp_center
inline constexpr int32_t kShowDarkMode = 128;      // lcp_darkmode

inline constexpr int kListerCommandNewParams = 2;  // lc_newparams: the parameter holds new flags

// The size mode the flags ask for: fit to window with lcp_fittowindow, else the viewer's own
// default, fit to width.
[[nodiscard]] SizeMode sizeModeForFlags(int32_t flags) noexcept;

// At opening, after the size mode was read from the settings: without a saved size mode the
// flags choose it (a mode the user chose with Z or the menu is saved and wins); centring, "fit
// larger only" and dark mode always follow the flags.
void applyOpeningFlags(ViewerState& state, int32_t flags);

// lc_newparams on an open viewer: the user changed the Lister's options, so the flags apply at
// once, to the size mode too (not saved); back to the top. Repaints.
void applyNewParams(ViewerState& state, int32_t flags);

}  // namespace velmora
