#include "display/frame_selection.h"

#include <utility>

#include "display/window_level.h"

namespace velmora {

bool selectFrame(ViewerState& state, int32_t index, bool resetWindow) {
    if (state.isPlainImage) {
        state.frame = state.plainImage;
    } else {
        // Decoded aside so that a failure leaves the frame on show (and its display pixels) intact.
        FrameBuffer decoded;
        if (!extractFrame(state.file, state.image, state.frameFragments, index, decoded)) return false;
        state.frame = std::move(decoded);
    }
    state.currentFrame = index;
    if (!state.frame.isColour) {
        computeFrameStatistics(state);
        if (resetWindow) chooseDefaultWindow(state);
    }
    renderDisplayPixels(state);
    return true;
}

}  // namespace velmora
