#pragma once
// Measurement tools: distance and ROI results, their label text, and where the shape and the
// label land on the screen.
#include <cstdint>
#include <string>

#include "display/view_layout.h"
#include "display/viewer_state.h"

namespace velmora {

inline constexpr uint32_t kDistanceColour = 0xFFE600u;
inline constexpr uint32_t kRoiColour = 0x00E1FFu;

// Fills the result fields from the two points: in mm (mm^2) from an ultrasound region in cm that
// holds both points, else from the pixel spacing.
void measure(const ViewerState& state, Measurement& measurement);
// The label: a length, or an area with the statistics of the samples inside; in mm when the
// measurement was region-calibrated or the pixel spacing is known, else in px.
[[nodiscard]] std::u16string formatMeasurement(const ViewerState& state, const Measurement& measurement);

struct ScreenPoint {
    int32_t x = 0;
    int32_t y = 0;

    friend bool operator==(const ScreenPoint&, const ScreenPoint&) = default;
};

struct ScreenSegment {
    ScreenPoint from;
    ScreenPoint to;

    friend bool operator==(const ScreenSegment&, const ScreenSegment&) = default;
};

struct MeasurementShape {
    ScreenPoint first;   // the measurement's first point on screen
    ScreenPoint second;  // its second point
    ScreenRect box;      // from (min x, min y) to (max x, max y) of the two points
    bool hasTicks = false;  // distance of more than 1 screen pixel: a cross tick at each end
    ScreenSegment firstTick;
    ScreenSegment secondTick;
};

// The screen geometry of a measurement in the current view.
[[nodiscard]] MeasurementShape measurementShape(const ViewLayout& layout, int32_t scrollY,
                                                const Measurement& measurement);

struct LabelPlacement {
    ScreenPoint anchor;
    ScreenRect background;  // filled black
    ScreenRect text;        // the text is drawn into this rectangle
};

// Places a label of the measured text size (textWidth x textHeight) next to the shape.
[[nodiscard]] LabelPlacement placeMeasurementLabel(const MeasurementShape& shape, MeasurementKind kind,
                                                   int32_t textWidth, int32_t textHeight, int32_t clientWidth,
                                                   int32_t clientHeight);

}  // namespace velmora
