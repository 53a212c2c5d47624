#include "display/measurement.h"

#include <algorithm>
#include <cmath>

#include "dicom/text_format.h"
#include "display/number_format.h"
#include "display/ultrasound_regions.h"
#include "pixel/image/grey_samples.h"

namespace velmora {

namespace {

// Row or column bounds of the visited box, held inside the image before conversion.
int64_t clampedIndex(double value, int64_t limit) {
    if (!(value > 0.0)) return 0;
    if (value >= static_cast<double>(limit)) return limit;
    return static_cast<int64_t>(value);
}

int32_t roundHalfAway(double value) {
    const double r = std::round(value);
    if (!(r > -2147483648.0)) return INT32_MIN;
    if (r >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(r);
}

ScreenSegment tickAt(double px, double py, double ex, double ey) {
    return {{static_cast<int32_t>(px + ey), static_cast<int32_t>(py - ex)},
            {static_cast<int32_t>(px - ey), static_cast<int32_t>(py + ex)}};
}

}  // namespace

void measure(const ViewerState& state, Measurement& m) {
    m.hasStats = false;
    m.pixelCount = 0;
    // PS3.3 C.8.5.5: both points in one region calibrated in cm take its deltas (cm per pixel);
    // otherwise the pixel spacing, which is 1 when the file gives none.
    double columnSpacing = state.columnSpacing;
    double rowSpacing = state.rowSpacing;
    const UltrasoundRegion* region = calibratedRegionFor(state.ultrasoundRegions, {m.x0, m.y0}, {m.x1, m.y1});
    m.regionCalibrated = region != nullptr;
    if (region != nullptr) {
        columnSpacing = region->deltaX * 10.0;
        rowSpacing = region->deltaY * 10.0;
    }
    if (m.kind == MeasurementKind::Distance) {
        m.length = std::hypot((m.x1 - m.x0) * columnSpacing, (m.y1 - m.y0) * rowSpacing);
        return;
    }
    const double xmin = std::min(m.x0, m.x1);
    const double xmax = std::max(m.x0, m.x1);
    const double ymin = std::min(m.y0, m.y1);
    const double ymax = std::max(m.y0, m.y1);
    const double cx = (xmin + xmax) / 2.0;
    const double cy = (ymin + ymax) / 2.0;
    const double rx = std::max((xmax - xmin) / 2.0, 0.5);
    const double ry = std::max((ymax - ymin) / 2.0, 0.5);

    const FrameBuffer& frame = state.frame;
    const int64_t width = std::max<int32_t>(0, frame.width);
    const int64_t height = std::max<int32_t>(0, frame.height);
    const bool grey = !frame.isColour &&
                      greySampleCount(frame) >= static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const int64_t rowFirst = clampedIndex(std::floor(ymin), height);
    const int64_t rowLast = std::min(clampedIndex(std::ceil(ymax), height), height - 1);
    const int64_t columnFirst = clampedIndex(std::floor(xmin), width);
    const int64_t columnLast = std::min(clampedIndex(std::ceil(xmax), width), width - 1);

    int64_t count = 0;
    int64_t valueCount = 0;
    double sum = 0.0;
    double sumSquares = 0.0;
    double minimum = 1e300;
    double maximum = -1e300;
    const bool ellipse = m.kind == MeasurementKind::EllipseRoi;
    for (int64_t j = rowFirst; j <= rowLast; ++j) {
        const double py = static_cast<double>(j) + 0.5;
        for (int64_t i = columnFirst; i <= columnLast; ++i) {
            const double px = static_cast<double>(i) + 0.5;
            bool inside = false;
            if (ellipse) {
                const double dx = (px - cx) / rx;
                const double dy = (py - cy) / ry;
                inside = dx * dx + dy * dy <= 1.0;
            } else {
                inside = xmin <= px && px <= xmax && ymin <= py && py <= ymax;
            }
            if (!inside) continue;
            ++count;
            if (grey) {
                const double v = static_cast<double>(greySample(frame, static_cast<uint64_t>(j * width + i)));
                // Padding and undefined values are no tissue: outside the statistics.
                if (!std::isfinite(v)) continue;
                ++valueCount;
                sum += v;
                sumSquares += v * v;
                minimum = std::min(minimum, v);
                maximum = std::max(maximum, v);
            }
        }
    }
    m.pixelCount = static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX));
    m.area = static_cast<double>(count) * columnSpacing * rowSpacing;
    if (valueCount >= 1 && grey) {
        m.mean = sum / static_cast<double>(valueCount);
        double variance = sumSquares / static_cast<double>(valueCount) - m.mean * m.mean;
        if (variance < 0.0) variance = 0.0;
        m.sd = std::sqrt(variance);
        m.minimum = minimum;
        m.maximum = maximum;
        m.hasStats = true;
    }
}

namespace {

std::u16string measurementLabel(const ViewerState& state, const Measurement& m) {
    const char16_t* unit = state.spacingKnown || m.regionCalibrated ? u"mm" : u"px";
    std::u16string text;
    if (m.kind == MeasurementKind::Distance) {
        appendFixed(text, m.length, 2);
        text += u' ';
        text += unit;
        return text;
    }
    text = u"Area ";
    appendArea(text, m.area, state.spacingKnown || m.regionCalibrated);
    if (m.hasStats) {
        text += u"\nMean ";
        appendFixed(text, m.mean, 2);
        text += u' ';
        text += state.valueUnit;
        text += u"\nSD ";
        appendFixed(text, m.sd, 2);
        text += u"\nMin ";
        appendPlainNumber(text, m.minimum, 4);
        text += u"  Max ";
        appendPlainNumber(text, m.maximum, 4);
    }
    text += u"\nN ";
    appendInteger(text, m.pixelCount);
    text += u" px";
    return text;
}

}  // namespace

std::u16string formatMeasurement(const ViewerState& state, const Measurement& m) {
    try {
        return measurementLabel(state, m);
    } catch (...) {
        return {};
    }
}

MeasurementShape measurementShape(const ViewLayout& layout, int32_t scrollY, const Measurement& m) {
    MeasurementShape shape;
    const double top = static_cast<double>(layout.offsetY) - scrollY;
    shape.first = {roundHalfAway(m.x0 * layout.zoom + layout.imageLeft), roundHalfAway(m.y0 * layout.zoomY + top)};
    shape.second = {roundHalfAway(m.x1 * layout.zoom + layout.imageLeft), roundHalfAway(m.y1 * layout.zoomY + top)};
    shape.box = {std::min(shape.first.x, shape.second.x), std::min(shape.first.y, shape.second.y),
                 std::max(shape.first.x, shape.second.x), std::max(shape.first.y, shape.second.y)};
    if (m.kind == MeasurementKind::Distance) {
        const double dx = static_cast<double>(shape.second.x) - shape.first.x;
        const double dy = static_cast<double>(shape.second.y) - shape.first.y;
        const double d = std::hypot(dx, dy);
        if (d > 1.0) {
            const double ex = dx / d * 5.0;
            const double ey = dy / d * 5.0;
            shape.hasTicks = true;
            shape.firstTick = tickAt(shape.first.x, shape.first.y, ex, ey);
            shape.secondTick = tickAt(shape.second.x, shape.second.y, ex, ey);
        }
    }
    return shape;
}

LabelPlacement placeMeasurementLabel(const MeasurementShape& shape, MeasurementKind kind, int32_t textWidth,
                                     int32_t textHeight, int32_t clientWidth, int32_t clientHeight) {
    const int64_t w = textWidth;
    const int64_t h = textHeight;
    int64_t anchorX = 0;
    int64_t anchorY = 0;
    if (kind == MeasurementKind::Distance) {
        anchorX = (static_cast<int64_t>(shape.first.x) + shape.second.x) / 2;
        anchorY = (static_cast<int64_t>(shape.first.y) + shape.second.y) / 2 - h - 4;
    } else {
        anchorX = shape.box.right;
        anchorY = shape.box.top;
    }
    int64_t x = anchorX + 8;
    if (anchorX + w + 16 > clientWidth) x = std::max<int64_t>(0, shape.box.left - w - 12);
    x = std::min<int64_t>(x, clientWidth - w - 6);
    x = std::max<int64_t>(x, 2);
    int64_t y = std::min<int64_t>(anchorY, clientHeight - h - 6);
    y = std::max<int64_t>(y, 2);

    const auto narrow = [](int64_t v) {
        return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    };
    LabelPlacement placement;
    placement.anchor = {narrow(anchorX), narrow(anchorY)};
    placement.background = {narrow(x - 3), narrow(y - 2), narrow(x + w + 3), narrow(y + h + 2)};
    placement.text = {narrow(x), narrow(y), narrow(x + w), narrow(y + h)};
    return placement;
}

}  // namespace velmora
