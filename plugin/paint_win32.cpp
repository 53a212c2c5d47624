// Painting the image window off screen: background, the scaled frame (the system's halftone
// reduction below zoom 1, the bilinear enlargement otherwise), measurements, overlay text and
// the scroll indicator, copied to the window in one step.
#include <windows.h>

#include "display/image_scaling.h"
#include "display/measurement.h"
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
        StretchDIBits(dc, layout.imageLeft, -state.scrollY, layout.scaledWidth, layout.scaledHeight, 0, 0, w, h,
                      state.displayPixels.data(), &info, DIB_RGB_COLORS, SRCCOPY);
        return;
    }
    int32_t visibleWidth = 0;
    int32_t visibleHeight = 0;
    if (!enlargedSize(state.displayPixels, w, h, layout, state.scrollY, visibleWidth, visibleHeight)) return;
    if (layout.offsetX < 0 || visibleWidth > state.paintWidth - layout.offsetX || visibleHeight > state.paintHeight) {
        return;
    }
    // Straight into the off-screen bitmap's rows, once GDI has finished drawing there.
    GdiFlush();
    enlargeBilinearInto(state.displayPixels, w, h, layout, state.scrollY, state.paintBits + layout.offsetX,
                        static_cast<size_t>(state.paintWidth));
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

void drawOverlayLine(HDC dc, const std::u16string& text, const ScreenRect& where) {
    if (text.empty()) return;
    RECT shadow = rectOf(where);
    OffsetRect(&shadow, 1, 1);
    const UINT format = DT_SINGLELINE | DT_NOPREFIX;
    SetTextColor(dc, RGB(0, 0, 0));
    DrawTextW(dc, wide(text), static_cast<int>(text.size()), &shadow, format);
    RECT rect = rectOf(where);
    SetTextColor(dc, colourRef(kOverlayTextColour));
    DrawTextW(dc, wide(text), static_cast<int>(text.size()), &rect, format);
}

void drawOverlay(const ViewerState& state, HDC dc, const ViewLayout& layout) {
    HGDIOBJ previous = SelectObject(dc, textFontOf(state));
    SetBkMode(dc, TRANSPARENT);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    const int32_t fontHeight = metrics.tmHeight;
    drawOverlayLine(dc, overlayLine1(state, layout), overlayLineRect(1, layout.clientWidth, fontHeight));
    drawOverlayLine(dc, overlayLine2(state), overlayLineRect(2, layout.clientWidth, fontHeight));
    drawOverlayLine(dc, overlayLine3(state), overlayLineRect(3, layout.clientWidth, fontHeight));
    SelectObject(dc, previous);
}

void drawScene(const ViewerState& state, HDC dc, const ViewLayout& layout) {
    const RECT all{0, 0, layout.clientWidth, layout.clientHeight};
    fillRect(dc, all, kBackgroundColour);
    drawImage(state, dc, layout);
    const size_t current = static_cast<size_t>(state.currentFrame < 0 ? 0 : state.currentFrame);
    if (current < state.measurements.size()) {
        for (const Measurement& m : state.measurements[current]) drawMeasurement(state, dc, layout, m, false);
    }
    if (state.measuring) drawMeasurement(state, dc, layout, state.pending, true);
    if (state.showOverlay) drawOverlay(state, dc, layout);
    const ScrollIndicator indicator = scrollIndicator(layout, state.scrollY);
    if (indicator.visible) fillRect(dc, rectOf(indicator.rect), kScrollIndicatorColour);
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
    const uint32_t colour = measurement.kind == 0 ? kDistanceColour : kRoiColour;
    HPEN pen = CreatePen(pending ? PS_DOT : PS_SOLID, 2, colourRef(colour));
    HGDIOBJ previousPen = pen != nullptr ? SelectObject(dc, pen) : nullptr;
    HGDIOBJ previousBrush = SelectObject(dc, GetStockObject(HOLLOW_BRUSH));
    if (measurement.kind == 0) {
        MoveToEx(dc, shape.first.x, shape.first.y, nullptr);
        LineTo(dc, shape.second.x, shape.second.y);
        if (shape.hasTicks) {
            for (const ScreenSegment& tick : {shape.firstTick, shape.secondTick}) {
                MoveToEx(dc, tick.from.x, tick.from.y, nullptr);
                LineTo(dc, tick.to.x, tick.to.y);
            }
        }
    } else if (measurement.kind == 1) {
        Ellipse(dc, shape.box.left, shape.box.top, shape.box.right, shape.box.bottom);
    } else {
        Rectangle(dc, shape.box.left, shape.box.top, shape.box.right, shape.box.bottom);
    }
    if (previousBrush != nullptr) SelectObject(dc, previousBrush);
    if (previousPen != nullptr) SelectObject(dc, previousPen);
    if (pen != nullptr) DeleteObject(pen);

    const std::u16string label = formatMeasurement(state, measurement);
    HGDIOBJ previousFont = SelectObject(dc, textFontOf(state));
    RECT measured{0, 0, 400, 10};
    DrawTextW(dc, wide(label), static_cast<int>(label.size()), &measured, DT_CALCRECT | DT_NOPREFIX);
    const LabelPlacement placement = placeMeasurementLabel(shape, measurement.kind, measured.right - measured.left,
                                                           measured.bottom - measured.top, layout.clientWidth,
                                                           layout.clientHeight);
    fillRect(dc, rectOf(placement.background), 0x000000u);
    SetBkMode(dc, TRANSPARENT);
    SetTextColor(dc, colourRef(colour));
    RECT text = rectOf(placement.text);
    DrawTextW(dc, wide(label), static_cast<int>(label.size()), &text, DT_NOPREFIX);
    SelectObject(dc, previousFont);
}

}  // namespace velmora
