#include "display/overlay_layout.h"

#include <algorithm>

#include "display/label_placement.h"
#include "display/overlay_corners.h"
#include "display/text_backing.h"

namespace velmora {

namespace {

// The first form that fits the width, else the last one, cut.
OverlayItem fittedLine(const std::vector<std::u16string>& forms, int32_t left, int32_t top, int32_t maxWidth,
                       int32_t fontHeight, const MeasureText& measure) {
    OverlayItem item;
    for (const std::u16string& form : forms) {
        const TextExtent size = measure(form);
        if (size.width <= maxWidth || &form == &forms.back()) {
            item.text = form;
            const int32_t width = std::min<int32_t>(size.width, std::max<int32_t>(maxWidth, 0));
            item.rect = {left, top, left + width, top + fontHeight};
            item.cut = size.width > maxWidth;
            break;
        }
    }
    return item;
}

OverlayPlan layOutOverlay(const ViewerState& state, const ViewLayout& layout, int32_t fontHeight,
                          const MeasureText& measure) {
    OverlayPlan plan;
    const int32_t width = layout.clientWidth;
    const int32_t height = layout.clientHeight;
    const int32_t usable = width - 16;
    std::vector<ScreenRect> taken;
    for (int line = 0; line < 3; ++line) {
        const ScreenRect where = overlayLineRect(line + 1, width, fontHeight);
        OverlayItem item = fittedLine(overlayLineForms(state, layout, line), where.left, where.top, usable, fontHeight,
                                      measure);
        if (item.text.empty()) continue;
        taken.push_back(withBacking(item.rect));
        plan.items.push_back(item);
    }
    // Wide enough for a long reading, so that the line keeps its band as the mouse moves.
    const TextExtent sample = measure(u"x 00000  y 00000   -000000.0 HU__");
    plan.readout = {8, height - 6 - fontHeight, std::max<int32_t>(8, std::min<int32_t>(8 + sample.width, width - 8)),
                    height - 6};
    taken.push_back(withBacking(plan.readout));

    const OverlayCorners corners = overlayCorners(state);
    std::vector<OverlayItem> wanted;
    const int32_t cornerWidth = std::min<int32_t>(usable, width / 2);
    int32_t top = 6;
    for (const std::u16string& text : corners.topRight) {
        OverlayItem item = fittedLine({text}, 0, top, cornerWidth, fontHeight, measure);
        const int32_t w = item.rect.right - item.rect.left;
        item.rect = {width - 8 - w, top, width - 8, top + fontHeight};
        wanted.push_back(item);
        top += fontHeight + 2;
    }
    int32_t bottom = height - 6;
    for (auto line = corners.bottomRight.rbegin(); line != corners.bottomRight.rend(); ++line) {
        OverlayItem item = fittedLine({*line}, 0, 0, cornerWidth, fontHeight, measure);
        const int32_t w = item.rect.right - item.rect.left;
        item.rect = {width - 8 - w, bottom - fontHeight, width - 8, bottom};
        wanted.push_back(item);
        bottom -= fontHeight + 2;
    }
    const OrientationLetters& letters = corners.letters;
    const TextExtent letterSize = measure(u"M");
    const auto letter = [&](const std::u16string& text, int32_t x, int32_t y, bool centredX, bool centredY) {
        if (text.empty()) return;
        const TextExtent size = measure(text);
        OverlayItem item;
        item.text = text;
        const int32_t left = centredX ? x - size.width / 2 : x;
        const int32_t upper = centredY ? y - size.height / 2 : y;
        item.rect = {left, upper, left + size.width, upper + size.height};
        wanted.push_back(item);
    };
    letter(letters.top, width / 2, 6, true, false);
    letter(letters.bottom, width / 2, height - 6 - letterSize.height, true, false);
    letter(letters.left, 8, height / 2, false, true);
    letter(letters.right, width - 8 - letterSize.width, height / 2, false, true);

    // Placed with their backings, so that not even those touch.
    std::vector<ScreenRect> boxes;
    for (const OverlayItem& item : wanted) boxes.push_back(withBacking(item.rect));
    const std::vector<ScreenRect> placed = placeLabels(boxes, taken, width, height);
    for (size_t i = 0; i < wanted.size() && i < placed.size(); ++i) {
        wanted[i].rect = {placed[i].left + kBackingPadX, placed[i].top + kBackingPadY, placed[i].right - kBackingPadX,
                          placed[i].bottom - kBackingPadY};
        plan.items.push_back(wanted[i]);
    }
    return plan;
}

}  // namespace

ScreenRect withBacking(const ScreenRect& text) noexcept {
    return {text.left - kBackingPadX, text.top - kBackingPadY, text.right + kBackingPadX, text.bottom + kBackingPadY};
}

OverlayPlan planOverlay(const ViewerState& state, const ViewLayout& layout, int32_t fontHeight,
                        const MeasureText& measure) {
    try {
        return layOutOverlay(state, layout, fontHeight, measure);
    } catch (...) {
        return {};
    }
}

}  // namespace velmora
