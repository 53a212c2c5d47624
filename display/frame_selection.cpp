#include "display/frame_selection.h"

#include <utility>

#include "display/frame_render.h"
#include "display/window_level.h"
#include "pixel/frame/frame_stream.h"

namespace velmora {

namespace {

// Asks the worker for the frame after `index` in the direction of this step (a cine loop goes on
// from the last frame to the first).
void decodeNextAhead(ViewerState& state, int32_t previous, int32_t index) {
    if (state.frameCount < 2) return;
    DecodeAhead& ahead = state.decodeAhead;
    if (state.cinePlaying) {
        ahead.direction = 1;
    } else if (index != previous) {
        ahead.direction = index < previous ? -1 : 1;
    }
    int32_t next = index + ahead.direction;
    if (state.cinePlaying && next >= state.frameCount) next = 0;
    if (next < 0 || next >= state.frameCount || next == index) return;
    DecodeAheadSource source;
    source.file = &state.file;
    source.image = &state.image;
    source.fragments = &state.frameFragments;
    source.fromDisk = state.frameStream.fromDisk;
    source.path = state.filePath;
    source.sizeAtOpening = state.frameStream.input.size;
    (void)requestDecodeAhead(ahead, source, next);
}

bool decodeAndPrepareFrame(ViewerState& state, int32_t index, bool resetWindow) {
    if (state.isPlainImage) {
        FrameBuffer copy = state.plainImage;
        state.frame = std::move(copy);
    } else {
        // Decoded aside so that a failure leaves the frame on show (and its display pixels) intact;
        // into the previous frame's buffers, so that a step through a stack allocates nothing.
        FrameBuffer& decoded = state.spareFrame;
        if (!takeDecodedAhead(state.decodeAhead, index, decoded, state.frameStream) &&
            !readFrame(state.frameStream, state.file, state.image, state.frameFragments, index, decoded)) {
            return false;
        }
        std::swap(state.frame, decoded);
    }
    const int32_t previous = state.currentFrame;
    state.currentFrame = index;
    if (state.decodeAheadEnabled && !state.isPlainImage) decodeNextAhead(state, previous, index);
    if (!state.isPlainImage) adoptFrameDisplay(state, index);
    if (!state.frame.isColour) {
        if (!computeGreyFrameStatistics(state.frame, state.statistics)) return false;  // out of memory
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
