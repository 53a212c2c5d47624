#include "display/frame_selection.h"

#include <utility>

#include "display/frame_render.h"
#include "display/window_level.h"
#include "pixel/frame/frame_stream.h"

namespace velmora {

namespace {

bool decodeAndPrepareFrame(ViewerState& state, int32_t index, bool resetWindow) {
    if (state.isPlainImage) {
        FrameBuffer copy = state.plainImage;
        state.frame = std::move(copy);
    } else {
        // Decoded aside so that a failure leaves the frame on show (and its display pixels) intact;
        // into the previous frame's buffers, so that a step through a stack allocates nothing.
        FrameBuffer& decoded = state.spareFrame;
        if (!readFrame(state.frameStream, state.file, state.image, state.frameFragments, index, decoded)) return false;
        std::swap(state.frame, decoded);
    }
    state.currentFrame = index;
    if (!state.isPlainImage) adoptFrameDisplay(state, index);
    if (!state.frame.isColour) {
        if (!computeFrameStatistics(state.frame.samples, state.statistics)) return false;  // out of memory
        if (resetWindow) {
            chooseDefaultWindow(state);
            state.windowFromUser = false;
        }
    }
    renderDisplayPixels(state);
    return !state.displayPixels.empty();
}

}  // namespace

void adoptFrameDisplay(ViewerState& state, int32_t index) {
    readFrameDisplayInfo(state.file, index, state.image.pixelRepresentation == 1, state.frameDisplay);
    const FrameDisplayInfo& info = state.frameDisplay;
    state.spacingKnown = info.spacingKnown;
    state.rowSpacing = info.spacingKnown ? info.rowSpacing : 1.0;
    state.columnSpacing = info.spacingKnown ? info.columnSpacing : 1.0;
    state.pixelAspect = info.pixelAspect;
    if (state.voiLut >= 0 && static_cast<size_t>(state.voiLut) >= info.luts.size()) state.voiLut = -1;
}

bool selectFrame(ViewerState& state, int32_t index, bool resetWindow) {
    try {
        return decodeAndPrepareFrame(state, index, resetWindow);
    } catch (...) {
        return false;
    }
}

}  // namespace velmora
