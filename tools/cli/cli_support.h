#pragma once
// Argument parsing and viewer opening shared by the subcommands.
#include <cstdint>

#include "display/viewer_state.h"

namespace velmora::cli {

[[nodiscard]] bool parseInt(const char* text, int32_t& number);
[[nodiscard]] bool parseDouble(const char* text, double& number);

// Loads the file and selects the frame with the window reset, as a freshly opened viewer does.
// Returns 0, or 1 after a message on stderr.
[[nodiscard]] int openViewerAtFrame(const char* input, int32_t frameNumber, ViewerState& state);

}  // namespace velmora::cli
