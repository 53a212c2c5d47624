#pragma once
// Ultrasound region calibration (DICOM PS3.3 C.8.5.5): the rectangles of a US image with their
// own physical units and pixel deltas, and the region a measurement may take its scale from.
#include <cstdint>
#include <vector>

#include "dicom/dicom_file.h"

namespace velmora {

// PS3.3 C.8.5.5.1.15: Physical Units X / Y Direction; only centimetres give lengths.
inline constexpr int32_t kRegionUnitCentimetre = 3;

struct UltrasoundRegion {
    // Region Location Min x0, y0 and Max x1, y1: pixel columns and rows, both ends included.
    uint32_t minX = 0;
    uint32_t minY = 0;
    uint32_t maxX = 0;
    uint32_t maxY = 0;
    int32_t unitsX = 0;
    int32_t unitsY = 0;
    double deltaX = 0.0;  // Physical Delta X / Y: units per pixel step
    double deltaY = 0.0;
};

// The items of Sequence of Ultrasound Regions (0018,6011) in order. Items that lack a bound, a
// unit or a delta, whose bounds are inverted, or whose deltas are not finite and above zero are
// left out.
[[nodiscard]] std::vector<UltrasoundRegion> readUltrasoundRegions(const DicomFile& file);

struct ImageSpot {
    double x = 0.0;  // image coordinates: pixel i covers i to i + 1
    double y = 0.0;
};

// The first region in centimetres in both directions that holds both points (a distance's ends,
// or the corners of a region of interest), or null.
[[nodiscard]] const UltrasoundRegion* calibratedRegionFor(const std::vector<UltrasoundRegion>& regions,
                                                          ImageSpot first, ImageSpot second) noexcept;

}  // namespace velmora
