#pragma once
// Cine: how long each frame of a multi-frame file stays on screen when it plays, from what the
// file records, and the rate a playback achieved.
#include <cstdint>
#include <vector>

#include "dicom/dicom_file.h"

namespace velmora {

// Frames per second when the file records no rate.
inline constexpr double kDefaultCineRate = 10.0;
// Frame times outside these bounds (milliseconds) are taken as the nearer bound.
inline constexpr double kShortestCineFrameTime = 1.0;
inline constexpr double kLongestCineFrameTime = 10000.0;

// Where the timing came from, in the order the attributes are tried.
enum class CineTimingSource { frameTimeVector, frameTime, recommendedDisplayFrameRate, cineRate, standard };

struct CineTiming {
    CineTimingSource source = CineTimingSource::standard;
    // Milliseconds from showing frame k to showing the frame after it; one entry per frame.
    std::vector<double> frameTimes;
};

// The timing of `frameCount` frames: Frame Time Vector (0018,1065), when it has an increment for
// every frame, else Frame Time (0018,1063), else Recommended Display Frame Rate (0008,2144), else
// Cine Rate (0018,0040), else kDefaultCineRate. A value that is missing, not a number or not
// positive passes to the next rule.
[[nodiscard]] CineTiming readCineTiming(const DicomFile& file, int32_t frameCount);

// Milliseconds frame `frame` stays on screen (kDefaultCineRate's when out of range).
[[nodiscard]] double cineFrameTime(const CineTiming& timing, int32_t frame);

// The delay before the next frame is due when the current one was shown `lateBy` milliseconds
// after it was due: the frame's time less that, never below zero. A late frame is shown late,
// never skipped.
[[nodiscard]] double cineDelay(double frameTime, double lateBy);

// The rate achieved over the last few frames shown, from their times in milliseconds.
struct CineRateMeter {
    static constexpr int kWindow = 16;
    double shownAt[kWindow] = {};
    int count = 0;  // frames recorded, up to kWindow
    int next = 0;   // where the next time goes
};
void recordCineFrame(CineRateMeter& meter, double now);
// Frames per second over the recorded frames; 0 until two are recorded.
[[nodiscard]] double achievedCineRate(const CineRateMeter& meter);

}  // namespace velmora
