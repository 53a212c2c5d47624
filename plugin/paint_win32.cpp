// Painting the image window off screen: background, the scaled frame (the system's halftone
// reduction below zoom 1, the bilinear enlargement otherwise), measurements, overlay text and
// the scroll indicator, copied to the window in one step.
#include <windows.h>

#include <algorithm>

#include "display/image_scaling.h"
#include "display/label_placement.h"
#include "display/measurement.h"
#include "display/overlay_layout.h"
#include "display/text_backing.h"
#include "display/value_readout.h"
#include "plugin/shell_win32.h"

namespace velmora {

namespace {

COLORREF colourRef(uint32_t rgb) { return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

RECT rectOf(const ScreenRect& r) { return RECT{r.left, r.top, r.right, r.bottom}; }

void fillRect(HDC dc, const RECT& rect, uint32_t rgb) {
    HBRUSH brush = CreateSolidBrush(colourRef(rgb));
    if (brush == nullptr) return;
    FillRect(dc, &rect, brush);
    DeleteObject(brush);
}

// A top-down 32-bit device-independent bitmap of width x height.
BITMAPINFO topDownBitmap(int32_t width, int32_t height) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    return info;
}

HGDIOBJ textFontOf(const ViewerState& state) {
    return state.textFont != nullptr ? static_cast<HGDIOBJ>(state.textFont) : GetStockObject(DEFAULT_GUI_FONT);
}

void drawImage(const ViewerState& state, HDC dc, const ViewLayout& layout) {
    const int32_t w = state.frame.width;
    const int32_t h = state.frame.height;
    // The system reads width x height pixels: never from a buffer that holds fewer.
    if (w <= 0 || h <= 0 || state.displayPixels.size() != static_cast<size_t>(w) * static_cast<size_t>(h)) return;
    if (!enlargesBothWays(layout)) {
        SetStretchBltMode(dc, HALFTONE);
        SetBrushOrgEx(dc, 0, 0, nullptr);
        const BITMAPINFO info = topDownBitmap(w, h);
        StretchDIBits(dc, layout.imageLeft, layout.offsetY - state.scrollY, layout.scaledWidth, layout.scaledHeight, 0, 0, w, h,
                      state.displayPixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
        return;
    }
    int32_t visibleWidth = 0;
    int32_t visibleHeight = 0;
    if (!enlargedSize(state.displayPixels, w, h, layout, state.scrollY, visibleWidth, visibleHeight)) return;
    if (layout.offsetX < 0 || layout.offsetY < 0 || visibleWidth > state.paintWidth - layout.offsetX ||
        visibleHeight > state.paintHeight - layout.offsetY) {
        return;
    }
    // Straight into the off-screen bitmap's rows, once GDI has finished drawing there.
    GdiFlush();
    uint32_t* target = state.paintBits + static_cast<size_t>(layout.offsetY) * static_cast<size_t>(state.paintWidth) +
                       layout.offsetX;
    enlargeBilinearInto(state.displayPixels, w, h, layout, state.scrollY, target, static_cast<size_t>(state.paintWidth));
}

// The off-screen bitmap of the client's size, kept from paint to paint: a DIB section whose pixels
// the enlargement writes directly (no second picture, no conversion, no fresh megabytes per paint).
bool preparePaintBitmap(ViewerState& state, HDC windowDc, int32_t width, int32_t height) {
    if (state.paintBitmap != nullptr && state.paintWidth == width && state.paintHeight == height) return true;
    releasePaintBitmap(state);
    if (width <= 0 || height <= 0) return false;
    const BITMAPINFO info = topDownBitmap(width, height);
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr) return false;
    if (bits == nullptr) {
        DeleteObject(bitmap);
        return false;
    }
    state.paintBitmap = bitmap;
    state.paintBits = static_cast<uint32_t*>(bits);
    state.paintWidth = width;
    state.paintHeight = height;
    return true;
}

SIZE textSize(HDC dc, const std::u16string& text) {
    SIZE size{0, 0};
    if (!text.empty()) GetTextExtentPoint32W(dc, wide(text), static_cast<int>(text.size()), &size);
    return size;
}

// The translucent backing: the picture under the text darkened, in the bitmap's own pixels.
void drawBacking(const ViewerState& state, const ScreenRect& backing) {
    GdiFlush();
    darkenRect(state.paintBits, state.paintWidth, state.paintHeight, static_cast<size_t>(state.paintWidth), backing);
}

void drawOverlayText(const ViewerState& state, HDC dc, const OverlayItem& item, uint32_t colour) {
    if (item.text.empty()) return;
    drawBacking(state, withBacking(item.rect));
    const UINT format = DT_SINGLELINE | DT_NOPREFIX | (item.cut ? DT_END_ELLIPSIS : 0u);
    RECT shadow = rectOf(item.rect);
    OffsetRect(&shadow, 1, 1);
    SetTextColor(dc, RGB(0, 0, 0));
    DrawTextW(dc, wide(item.text), static_cast<int>(item.text.size()), &shadow, format);
    RECT rect = rectOf(item.rect);
    SetTextColor(dc, colourRef(colour));
    DrawTextW(dc, wide(item.text), static_cast<int>(item.text.size()), &rect, format);
}

// Draws the value readout into its band, keeping the scene under the band first so that a
// mouse move can redraw this one line alone.
void drawReadout(ViewerState& state, HDC dc, const ScreenRect& band) {
    GdiFlush();
    // The band with the text's backing: all that the reading ever darkens or writes.
    const ScreenRect kept = withBacking(band);
    const int32_t left = std::max(0, kept.left);
    const int32_t top = std::max(0, kept.top);
    const int32_t right = std::min(state.paintWidth, kept.right);
    const int32_t bottom = std::min(state.paintHeight, kept.bottom);
    state.readoutLeft = left;
    state.readoutTop = top;
    state.readoutWidth = std::max(0, right - left);
    state.readoutHeight = std::max(0, bottom - top);
    state.readoutText[0] = band.left;
    state.readoutText[1] = band.top;
    state.readoutText[2] = band.right;
    state.readoutText[3] = band.bottom;
    state.readoutBackdrop.resize(static_cast<size_t>(state.readoutWidth) * static_cast<size_t>(state.readoutHeight));
    for (int32_t y = 0; y < state.readoutHeight; ++y) {
        const uint32_t* row = state.paintBits + static_cast<size_t>(top + y) * static_cast<size_t>(state.paintWidth) + left;
        std::copy(row, row + state.readoutWidth,
                  state.readoutBackdrop.begin() + static_cast<ptrdiff_t>(y) * state.readoutWidth);
    }
    if (!state.hoverKnown) return;
    const ViewLayout layout = currentLayout(state);
    const std::u16string text = valueReadout(state, pixelUnderMouse(state, layout, state.hoverX, state.hoverY));
    if (text.empty()) return;
    OverlayItem item;
    item.text = text;
    const SIZE size = textSize(dc, text);
    item.rect = {band.left, band.top, std::min<int32_t>(band.left + size.cx, band.right), band.bottom};
    item.cut = band.left + size.cx > band.right;
    drawOverlayText(state, dc, item, kOverlayTextColour);
}

struct LabelToDraw {
    std::u16string text;
    uint32_t colour = 0;
    ScreenRect wanted;  // the background box where the label would like to stand
    int32_t textWidth = 0;
    int32_t textHeight = 0;
};

LabelToDraw measurementLabel(const ViewerState& state, HDC dc, const ViewLayout& layout, const Measurement& measurement) {
    LabelToDraw label;
    label.text = formatMeasurement(state, measurement);
    label.colour = measurement.kind == MeasurementKind::Distance ? kDistanceColour : kRoiColour;
    RECT measured{0, 0, 400, 10};
    DrawTextW(dc, wide(label.text), static_cast<int>(label.text.size()), &measured, DT_CALCRECT | DT_NOPREFIX);
    label.textWidth = measured.right - measured.left;
    label.textHeight = measured.bottom - measured.top;
    const MeasurementShape shape = measurementShape(layout, state.scrollY, measurement);
    label.wanted = placeMeasurementLabel(shape, measurement.kind, label.textWidth, label.textHeight,
                                         layout.clientWidth, layout.clientHeight)
                       .background;
    return label;
}

void drawScene(ViewerState& state, HDC dc, const ViewLayout& layout) {
    const RECT all{0, 0, layout.clientWidth, layout.clientHeight};
    fillRect(dc, all, kBackgroundColour);
    drawImage(state, dc, layout);
    std::vector<const Measurement*> shown;
    const size_t current = static_cast<size_t>(state.currentFrame < 0 ? 0 : state.currentFrame);
    if (current < state.measurements.size()) {
        for (const Measurement& m : state.measurements[current]) shown.push_back(&m);
    }
    if (state.measuring) shown.push_back(&state.pending);
    for (const Measurement* m : shown) drawMeasurement(state, dc, layout, *m, m == &state.pending);

    HGDIOBJ previousFont = SelectObject(dc, textFontOf(state));
    SetBkMode(dc, TRANSPARENT);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    OverlayPlan plan;
    if (state.showOverlay) {
        plan = planOverlay(state, layout, metrics.tmHeight, [dc](const std::u16string& text) {
            const SIZE size = textSize(dc, text);
            return TextExtent{size.cx, size.cy};
        });
    }

    // Labels last among the shapes, placed so that none hides another or the overlay's text.
    std::vector<LabelToDraw> labels;
    std::vector<ScreenRect> wanted;
    for (const Measurement* m : shown) {
        labels.push_back(measurementLabel(state, dc, layout, *m));
        wanted.push_back(labels.back().wanted);
    }
    std::vector<ScreenRect> reserved;
    for (const OverlayItem& item : plan.items) reserved.push_back(withBacking(item.rect));
    if (state.showOverlay) reserved.push_back(withBacking(plan.readout));
    const std::vector<ScreenRect> placed = placeLabels(wanted, reserved, layout.clientWidth, layout.clientHeight);
    for (size_t i = 0; i < labels.size() && i < placed.size(); ++i) {
        const ScreenRect& box = placed[i];
        drawBacking(state, box);
        SetTextColor(dc, colourRef(labels[i].colour));
        RECT text{box.left + 3, box.top + 2, box.left + 3 + labels[i].textWidth, box.top + 2 + labels[i].textHeight};
        DrawTextW(dc, wide(labels[i].text), static_cast<int>(labels[i].text.size()), &text, DT_NOPREFIX);
    }

    for (const OverlayItem& item : plan.items) drawOverlayText(state, dc, item, kOverlayTextColour);
    const ScrollIndicator indicator = scrollIndicator(layout, state.scrollY);
    if (indicator.visible) fillRect(dc, rectOf(indicator.rect), kScrollIndicatorColour);
    if (state.showOverlay) {
        drawReadout(state, dc, plan.readout);
    } else {
        state.readoutBackdrop.clear();
        state.readoutWidth = state.readoutHeight = 0;
    }
    SelectObject(dc, previousFont);
}

}  // namespace

void paintImage(ViewerState& state, HWND window) {
    PAINTSTRUCT paint{};
    HDC windowDc = BeginPaint(window, &paint);
    if (windowDc == nullptr) return;
    if (state.hasImage && !state.displayPixels.empty()) {
        const ViewLayout layout = currentLayout(state);  // independent of scrollY
        clampScroll(state, layout);
        HDC memory = CreateCompatibleDC(windowDc);
        if (memory != nullptr && preparePaintBitmap(state, windowDc, layout.clientWidth, layout.clientHeight)) {
            HGDIOBJ previous = SelectObject(memory, static_cast<HBITMAP>(state.paintBitmap));
            try {
                drawScene(state, memory, layout);
                BitBlt(windowDc, 0, 0, layout.clientWidth, layout.clientHeight, memory, 0, 0, SRCCOPY);
            } catch (...) {
                // An enlargement buffer that could not be had: the window keeps its old picture.
            }
            SelectObject(memory, previous);
        }
        if (memory != nullptr) DeleteDC(memory);
    }
    EndPaint(window, &paint);
}

void releasePaintBitmap(ViewerState& state) {
    if (state.paintBitmap != nullptr) DeleteObject(static_cast<HBITMAP>(state.paintBitmap));
    state.paintBitmap = nullptr;
    state.paintBits = nullptr;
    state.paintWidth = 0;
    state.paintHeight = 0;
}

void drawMeasurement(const ViewerState& state, HDC dc, const ViewLayout& layout, const Measurement& measurement,
                     bool pending) {
    const MeasurementShape shape = measurementShape(layout, state.scrollY, measurement);
    const uint32_t colour = measurement.kind == MeasurementKind::Distance ? kDistanceColour : kRoiColour;
    HPEN pen = CreatePen(pending ? PS_DOT : PS_SOLID, 2, colourRef(colour));
    HGDIOBJ previousPen = pen != nullptr ? SelectObject(dc, pen) : nullptr;
    HGDIOBJ previousBrush = SelectObject(dc, GetStockObject(HOLLOW_BRUSH));
    if (measurement.kind == MeasurementKind::Distance) {
        MoveToEx(dc, shape.first.x, shape.first.y, nullptr);
        LineTo(dc, shape.second.x, shape.second.y);
        if (shape.hasTicks) {
            for (const ScreenSegment& tick : {shape.firstTick, shape.secondTick}) {
                MoveToEx(dc, tick.from.x, tick.from.y, nullptr);
                LineTo(dc, tick.to.x, tick.to.y);
            }
        }
    } else if (measurement.kind == MeasurementKind::EllipseRoi) {
        Ellipse(dc, shape.box.left, shape.box.top, shape.box.right, shape.box.bottom);
    } else {
        Rectangle(dc, shape.box.left, shape.box.top, shape.box.right, shape.box.bottom);
    }
    if (previousBrush != nullptr) SelectObject(dc, previousBrush);
    if (previousPen != nullptr) SelectObject(dc, previousPen);
    if (pen != nullptr) DeleteObject(pen);
}

void redrawReadout(ViewerState& state, HWND window) {
    if (!state.hasImage || !state.showOverlay || state.paintBitmap == nullptr || state.readoutWidth <= 0 ||
        state.readoutHeight <= 0 ||
        state.readoutBackdrop.size() != static_cast<size_t>(state.readoutWidth) * static_cast<size_t>(state.readoutHeight)) {
        InvalidateRect(window, nullptr, FALSE);
        return;
    }
    HDC windowDc = GetDC(window);
    if (windowDc == nullptr) return;
    HDC memory = CreateCompatibleDC(windowDc);
    if (memory != nullptr) {
        HGDIOBJ previous = SelectObject(memory, static_cast<HBITMAP>(state.paintBitmap));
        GdiFlush();
        // The scene under the line as it was painted, then the new reading on it.
        for (int32_t y = 0; y < state.readoutHeight; ++y) {
            uint32_t* row = state.paintBits + static_cast<size_t>(state.readoutTop + y) * static_cast<size_t>(state.paintWidth) +
                            state.readoutLeft;
            const auto from = state.readoutBackdrop.begin() + static_cast<ptrdiff_t>(y) * state.readoutWidth;
            std::copy(from, from + state.readoutWidth, row);
        }
        HGDIOBJ previousFont = SelectObject(memory, textFontOf(state));
        SetBkMode(memory, TRANSPARENT);
        const ScreenRect kept{state.readoutLeft, state.readoutTop, state.readoutLeft + state.readoutWidth,
                              state.readoutTop + state.readoutHeight};
        const ScreenRect band{state.readoutText[0], state.readoutText[1], state.readoutText[2], state.readoutText[3]};
        drawReadout(state, memory, band);
        SelectObject(memory, previousFont);
        BitBlt(windowDc, kept.left, kept.top, state.readoutWidth, state.readoutHeight, memory, kept.left, kept.top,
               SRCCOPY);
        SelectObject(memory, previous);
        DeleteDC(memory);
    }
    ReleaseDC(window, windowDc);
}

}  // namespace velmora
