#include "plugin/cine_playback.h"

#include "display/frame_selection.h"

namespace velmora {
namespace {

double now(const ViewerState& state) {
    return state.host != nullptr && state.host->clockMilliseconds != nullptr ? state.host->clockMilliseconds() : 0.0;
}

void schedule(ViewerState& state, double delay) {
    if (state.host != nullptr && state.host->scheduleCine != nullptr) state.host->scheduleCine(state, delay);
}

}  // namespace

bool cineAvailable(const ViewerState& state) {
    return state.hasImage && !state.isPlainImage && state.frameCount > 1 && state.host != nullptr &&
           state.host->scheduleCine != nullptr && state.host->cancelCine != nullptr &&
           state.host->clockMilliseconds != nullptr;
}

void startCine(ViewerState& state) {
    if (state.cinePlaying || !cineAvailable(state)) return;
    if (state.cineTiming.frameTimes.size() != static_cast<size_t>(state.frameCount)) {
        state.cineTiming = readCineTiming(state.file, state.frameCount);
    }
    state.cinePlaying = true;
    state.cineMeter = CineRateMeter{};
    const double start = now(state);
    recordCineFrame(state.cineMeter, start);
    const double frameTime = cineFrameTime(state.cineTiming, state.currentFrame);
    state.cineDue = start + frameTime;
    schedule(state, frameTime);
    hostRepaint(state);
}

void stopCine(ViewerState& state) {
    if (!state.cinePlaying) return;
    state.cinePlaying = false;
    if (state.host != nullptr && state.host->cancelCine != nullptr) state.host->cancelCine(state);
    hostRepaint(state);
}

void toggleCine(ViewerState& state) {
    if (state.cinePlaying) {
        stopCine(state);
    } else {
        startCine(state);
    }
}

void cineTick(ViewerState& state) {
    if (!state.cinePlaying) return;
    const int32_t next = state.currentFrame + 1 < state.frameCount ? state.currentFrame + 1 : 0;
    // A frame that cannot be decoded (a file changed on disk) ends the playback on the one before.
    if (!selectFrame(state, next, false)) {
        stopCine(state);
        return;
    }
    const double shown = now(state);
    recordCineFrame(state.cineMeter, shown);
    const double frameTime = cineFrameTime(state.cineTiming, state.currentFrame);
    const double lateBy = shown - state.cineDue;
    const double delay = cineDelay(frameTime, lateBy);
    // Behind by more than a frame: the schedule starts again from now instead of racing to catch up.
    state.cineDue = lateBy > frameTime ? shown + delay : state.cineDue + frameTime;
    schedule(state, delay);
    hostRepaint(state);
}

}  // namespace velmora
