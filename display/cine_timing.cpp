#include "display/cine_timing.h"

#include <algorithm>
#include <cmath>

#include "dicom/value_readers.h"

namespace velmora {
namespace {

double bounded(double milliseconds) {
    return std::clamp(milliseconds, kShortestCineFrameTime, kLongestCineFrameTime);
}

bool usable(double value) { return std::isfinite(value) && value > 0.0; }

// The first number of an element, when it is a usable value.
bool firstUsable(const DicomFile& file, uint16_t group, uint16_t element, double& value) {
    const std::vector<double> numbers = valueNumbers(file, findElement(file, group, element));
    if (numbers.empty() || !usable(numbers.front())) return false;
    value = numbers.front();
    return true;
}

}  // namespace

CineTiming readCineTiming(const DicomFile& file, int32_t frameCount) {
    CineTiming timing;
    const size_t frames = static_cast<size_t>(std::max(frameCount, 1));
    // PS3.3 C.7.6.5.1.2: increment k is the time from frame k - 1 to frame k; the first is 0.
    // Frame k stays until frame k + 1, the last as long as the increment before it.
    const std::vector<double> vector = valueNumbers(file, findElement(file, 0x0018, 0x1065));
    if (frames >= 2 && vector.size() >= frames &&
        std::all_of(vector.begin() + 1, vector.begin() + static_cast<std::ptrdiff_t>(frames), usable)) {
        timing.source = CineTimingSource::frameTimeVector;
        timing.frameTimes.resize(frames);
        for (size_t k = 0; k + 1 < frames; ++k) timing.frameTimes[k] = bounded(vector[k + 1]);
        timing.frameTimes[frames - 1] = bounded(vector[frames - 1]);
        return timing;
    }
    double value = 0.0;
    double frameTime = 1000.0 / kDefaultCineRate;
    if (firstUsable(file, 0x0018, 0x1063, value)) {
        timing.source = CineTimingSource::frameTime;  // milliseconds per frame
        frameTime = value;
    } else if (firstUsable(file, 0x0008, 0x2144, value)) {
        timing.source = CineTimingSource::recommendedDisplayFrameRate;  // frames per second
        frameTime = 1000.0 / value;
    } else if (firstUsable(file, 0x0018, 0x0040, value)) {
        timing.source = CineTimingSource::cineRate;  // frames per second
        frameTime = 1000.0 / value;
    }
    timing.frameTimes.assign(frames, bounded(frameTime));
    return timing;
}

double cineFrameTime(const CineTiming& timing, int32_t frame) {
    if (frame < 0 || static_cast<size_t>(frame) >= timing.frameTimes.size()) return 1000.0 / kDefaultCineRate;
    return timing.frameTimes[static_cast<size_t>(frame)];
}

double cineDelay(double frameTime, double lateBy) {
    if (!(lateBy > 0.0)) return frameTime;
    return frameTime > lateBy ? frameTime - lateBy : 0.0;
}

void recordCineFrame(CineRateMeter& meter, double now) {
    meter.shownAt[meter.next] = now;
    meter.next = (meter.next + 1) % CineRateMeter::kWindow;
    if (meter.count < CineRateMeter::kWindow) ++meter.count;
}

double achievedCineRate(const CineRateMeter& meter) {
    if (meter.count < 2) return 0.0;
    const int newest = (meter.next + CineRateMeter::kWindow - 1) % CineRateMeter::kWindow;
    const int oldest = meter.count < CineRateMeter::kWindow ? 0 : meter.next;
    const double span = meter.shownAt[newest] - meter.shownAt[oldest];
    if (!(span > 0.0)) return 0.0;
    return (meter.count - 1) * 1000.0 / span;
}

}  // namespace velmora
