#include "display/view_layout.h"

#include <algorithm>
#include <cmath>

#include "dicom/text.h"
#include "dicom/text_format.h"
#include "display/number_format.h"
#include "display/palettes.h"
#include "display/window_level.h"

namespace velmora {

namespace {

// round() halves away from zero, held inside 1 .. int32 maximum.
int32_t roundedExtent(double value) {
    const double r = std::round(value);
    if (!(r >= 1.0)) return 1;
    if (r >= 2147483647.0) return 2147483647;
    return static_cast<int32_t>(r);
}

}  // namespace

ViewLayout computeLayout(const ViewerState& state, int32_t clientWidth, int32_t clientHeight) {
    ViewLayout layout;
    layout.clientWidth = std::max<int32_t>(1, clientWidth);
    layout.clientHeight = std::max<int32_t>(1, clientHeight);
    // A frame is never empty when it is shown; an empty one is laid out as one pixel.
    const double w = std::max<int32_t>(1, state.frame.width);
    const double h = std::max<int32_t>(1, state.frame.height);
    const double cw = layout.clientWidth;
    const double ch = layout.clientHeight;
    // Screen pixels per column and per row at scale 1: the shorter side of a pixel stays 1.
    const double aspect = state.pixelAspect >= 1.0 / 16.0 && state.pixelAspect <= 16.0 ? state.pixelAspect : 1.0;
    const double across = aspect >= 1.0 ? 1.0 : 1.0 / aspect;
    const double down = aspect >= 1.0 ? aspect : 1.0;
    double scale = 1.0;
    if (state.sizeMode == SizeMode::FitToWidth) {
        scale = cw / (w * across);
    } else if (state.sizeMode == SizeMode::FitToWindow) {
        scale = std::min(ch / (h * down), cw / (w * across));
        // The Lister's "fit larger only": a picture smaller than the window stays at 100 %.
        if (state.fitLargerOnly && state.sizeModeFromFlags) scale = std::min(scale, 1.0);
    }
    layout.zoom = scale * across;
    layout.zoomY = scale * down;
    layout.scaledWidth = roundedExtent(w * layout.zoom);
    layout.scaledHeight = roundedExtent(h * layout.zoomY);
    layout.offsetX = layout.scaledWidth < layout.clientWidth ? (layout.clientWidth - layout.scaledWidth) / 2 : 0;
    layout.cropX = layout.zoom >= 1.0 && layout.scaledWidth > layout.clientWidth
                       ? static_cast<int32_t>((static_cast<int64_t>(layout.scaledWidth) - layout.clientWidth) / 2)
                       : 0;
    layout.imageLeft = layout.offsetX - layout.cropX;
    if (state.centreImage && layout.scaledHeight < layout.clientHeight) {
        layout.offsetY = (layout.clientHeight - layout.scaledHeight) / 2;
    }
    return layout;
}

void clampScroll(ViewerState& state, const ViewLayout& layout) {
    const int64_t largest = std::max<int64_t>(0, static_cast<int64_t>(layout.scaledHeight) - layout.clientHeight);
    const int64_t scroll = std::min<int64_t>(state.scrollY, largest);
    state.scrollY = scroll > 0 ? static_cast<int32_t>(scroll) : 0;
}

namespace {

std::u16string frameFactsLine(const ViewerState& state, const ViewLayout& layout) {
    std::u16string line = widenAscii(state.modality);
    line += u"  ";
    appendInteger(line, state.frame.width);
    line += u'x';
    appendInteger(line, state.frame.height);
    if (state.frameCount > 1) {
        line += u"   frame ";
        appendInteger(line, static_cast<int64_t>(state.currentFrame) + 1);
        line += u'/';
        appendInteger(line, state.frameCount);
    }
    if (state.cinePlaying) {
        line += u"   cine ";
        appendFixed(line, achievedCineRate(state.cineMeter), 1);
        line += u" fps";
    }
    line += u"   x";
    appendFixed(line, layout.zoom, 2);
    return line;
}

}  // namespace

std::u16string overlayLine1(const ViewerState& state, const ViewLayout& layout) {
    try {
        return frameFactsLine(state, layout);
    } catch (...) {
        return {};
    }
}

namespace {

std::u16string windowPaletteLine(const ViewerState& state, bool shortForm) {
    if (state.frame.isColour) return {};
    std::u16string line;
    if (state.voiLut >= 0 && static_cast<size_t>(state.voiLut) < state.frameDisplay.luts.size()) {
        const VoiLut& lut = state.frameDisplay.luts[static_cast<size_t>(state.voiLut)];
        line = u"VOI LUT";
        if (!lut.explanation.empty()) line += u" " + lut.explanation;
    } else {
        line = u"C ";
        appendPlainNumber(line, state.windowCentre, 4);
        line += u"  W ";
        appendPlainNumber(line, state.windowWidth, 4);
        if (state.voiFunction == VoiFunction::Sigmoid) line += u" sigmoid";
    }
    line += u"   ";
    const std::vector<Palette>& palettes = paletteList();
    if (!shortForm && state.paletteIndex >= 0 && state.paletteIndex < kPaletteCount) {
        line += palettes[static_cast<size_t>(state.paletteIndex)].name;
    }
    if (shownInverted(state)) line += shortForm ? u"inv" : u"  (inverted)";
    while (!line.empty() && line.back() == u' ') line.pop_back();
    return line;
}

}  // namespace

bool shownInverted(const ViewerState& state) {
    // Against the file's own presentation: MONOCHROME1, or a Presentation LUT Shape that says so.
    return state.inverted != fileInversion(state);
}

std::u16string overlayLine2(const ViewerState& state) {
    try {
        return windowPaletteLine(state, false);
    } catch (...) {
        return {};
    }
}

namespace {

std::u16string toolLine(const ViewerState& state) {
    const char16_t* name = nullptr;
    switch (state.tool) {
        case ToolKind::Distance: name = u"Measure distance"; break;
        case ToolKind::EllipseRoi: name = u"ROI ellipse"; break;
        case ToolKind::RectangleRoi: name = u"ROI rectangle"; break;
        default: return {};
    }
    std::u16string line = u"Tool: ";
    line += name;
    line += u"   (drag; W = window/level, Backspace = undo, Del = clear)";
    return line;
}

}  // namespace

std::u16string overlayLine3(const ViewerState& state) {
    try {
        return toolLine(state);
    } catch (...) {
        return {};
    }
}

std::vector<std::u16string> overlayLineForms(const ViewerState& state, const ViewLayout& layout, int line) {
    std::vector<std::u16string> forms;
    if (line == 0) {
        forms.push_back(frameFactsLine(state, layout));
        std::u16string shorter = widenAscii(state.modality);
        if (!shorter.empty()) shorter += u' ';
        appendInteger(shorter, state.frame.width);
        shorter += u'x';
        appendInteger(shorter, state.frame.height);
        std::u16string frame;
        if (state.frameCount > 1) {
            appendInteger(frame, static_cast<int64_t>(state.currentFrame) + 1);
            frame += u'/';
            appendInteger(frame, state.frameCount);
            shorter += u"  ";
            shorter += frame;
        }
        shorter += u"  x";
        appendFixed(shorter, layout.zoom, 2);
        forms.push_back(shorter);
        std::u16string shortest = widenAscii(state.modality);
        if (!frame.empty()) shortest += (shortest.empty() ? u"" : u" ") + frame;
        if (!shortest.empty()) forms.push_back(shortest);
    } else if (line == 1) {
        std::u16string full = windowPaletteLine(state, false);
        if (!full.empty()) {
            forms.push_back(full);
            forms.push_back(windowPaletteLine(state, true));
        }
    } else if (line == 2) {
        std::u16string full = toolLine(state);
        if (!full.empty()) {
            const char16_t* name = state.tool == ToolKind::Distance     ? u"Distance"
                                   : state.tool == ToolKind::EllipseRoi ? u"ROI ellipse"
                                                                        : u"ROI rectangle";
            forms.push_back(full);
            forms.push_back(std::u16string(u"Tool: ") + name + u"   (W = window/level)");
            forms.push_back(name);
        }
    }
    return forms;
}

ScreenRect overlayLineRect(int line, int32_t clientWidth, int32_t fontHeight) {
    const int32_t right = clientWidth - 8;
    switch (line) {
        case 1: return {8, 6, right, 40};
        case 2: return {8, fontHeight + 8, right, fontHeight + 80};
        default: return {8, 2 * fontHeight + 10, right, 3 * fontHeight + 48};
    }
}

ScrollIndicator scrollIndicator(const ViewLayout& layout, int32_t scrollY) {
    ScrollIndicator indicator;
    if (layout.clientHeight >= layout.scaledHeight) return indicator;
    indicator.visible = true;
    const int64_t clientHeight = layout.clientHeight;
    const int64_t scaledHeight = layout.scaledHeight;
    int64_t thumb = clientHeight * clientHeight / scaledHeight;
    if (thumb < 25) thumb = 24;
    const int64_t top = (clientHeight - thumb) * scrollY / std::max<int64_t>(1, scaledHeight - clientHeight);
    indicator.thumb = static_cast<int32_t>(thumb);
    indicator.top = static_cast<int32_t>(top);
    indicator.rect = {layout.clientWidth - 6, indicator.top, layout.clientWidth - 2,
                      static_cast<int32_t>(top + thumb)};
    return indicator;
}

}  // namespace velmora
