#pragma once
// Minimum, maximum and histogram of a grey frame's finite samples, and the percentiles the
// automatic windows are taken from.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel/image/image_description.h"

namespace velmora {

inline constexpr size_t kHistogramBins = 2048;

struct FrameStatistics {
    double minValue = 0.0;
    double maxValue = 1.0;
    std::vector<uint32_t> histogram;  // kHistogramBins counts from histogramOrigin; empty when memory ran out
    double histogramOrigin = 0.0;
    double histogramBinWidth = 1.0;
    uint64_t sampleCount = 0;             // the finite samples counted
    std::vector<uint32_t> countScratch;   // the count tables, kept from frame to frame
    std::vector<float> finiteScratch;     // the finite samples of a frame with padding
};

// Over the finite samples only: padding and undefined values (not-a-number, infinities) are no
// tissue. False when memory ran out: the histogram is then empty and sampleCount 0.
[[nodiscard]] bool computeFrameStatistics(const std::vector<float>& samples, FrameStatistics& statistics);
// The same for a grey frame, whether it holds floats or cells.
[[nodiscard]] bool computeGreyFrameStatistics(const FrameBuffer& frame, FrameStatistics& statistics);
// Upper edge of the histogram bin where the running count first reaches `percent` of the samples.
[[nodiscard]] double percentileValue(const FrameStatistics& statistics, double percent);

}  // namespace velmora
