#include "display/frame_selection.h"

#include <utility>

#include "display/window_level.h"

namespace velmora {

namespace {

bool selectFrameThrowing(ViewerState& state, int32_t index, bool resetWindow) {
    if (state.isPlainImage) {
        FrameBuffer copy = state.plainImage;
        state.frame = std::move(copy);
    } else {
        // Decoded aside so that a failure leaves the frame on show (and its display pixels) intact;
        // into the previous frame's buffers, so that a step through a stack allocates nothing.
        FrameBuffer& decoded = state.spareFrame;
        if (!extractFrame(state.file, state.image, state.frameFragments, index, decoded)) return false;
        std::swap(state.frame, decoded);
    }
    state.currentFrame = index;
    if (!state.frame.isColour) {
        computeFrameStatistics(state);
        if (state.histogram.empty()) return false;  // out of memory
        if (resetWindow) chooseDefaultWindow(state);
    }
    renderDisplayPixels(state);
    return !state.displayPixels.empty();
}

}  // namespace

bool selectFrame(ViewerState& state, int32_t index, bool resetWindow) {
    try {
        return selectFrameThrowing(state, index, resetWindow);
    } catch (...) {
        return false;
    }
}

}  // namespace velmora
