#pragma once
// The scan loop of sequential DCT JPEG: entropy-coded data to samples of each component, one
// 8 x 8 block at a time, into planes padded to whole minimum coded units.
#include <array>
#include <cstdint>
#include <vector>

#include "pixel/jpeg/dct/jpeg_dct_markers.h"

namespace velmora::dct {

struct JpegComponentPlane {
    int width = 0;   // allocated samples per row (whole units)
    int height = 0;  // allocated rows
    int usedWidth = 0;   // samples of the image in this component: ceil(X * h / hmax)
    int usedHeight = 0;  // ceil(Y * v / vmax)
    std::vector<uint16_t> samples;
};

struct JpegDctImage {
    int precision = 8;
    int maxHorizontal = 1;
    int maxVertical = 1;
    int unitsPerRow = 0;   // minimum coded units of an interleaved scan
    int unitRows = 0;
    std::array<JpegComponentPlane, 4> planes{};
};

// Sizes and allocates the planes for the frame, every sample at the zero level (mid-grey).
// False when a size does not fit or the memory is not there.
[[nodiscard]] bool allocateJpegDctImage(const JpegFrameHeader& frame, JpegDctImage& image);

// Decodes one scan whose entropy-coded data starts at position. Damaged data (a code that is
// not in the table, a marker or the end of the data where bits are needed) leaves the rest of
// its restart interval at the zero level; decoding resumes at the next expected restart marker,
// or the scan ends when there is none. Returns false only for a scan that refers to undefined
// tables. end receives the position of the marker that follows the scan.
[[nodiscard]] bool decodeJpegScan(const uint8_t* data, uint64_t count, uint64_t position, const JpegStreamState& state,
                                  const JpegDctScan& scan, JpegDctImage& image, uint64_t& end);

}  // namespace velmora::dct
