#include "display/label_placement.h"

#include <algorithm>
#include <array>

namespace velmora {

bool rectsIntersect(const ScreenRect& a, const ScreenRect& b) noexcept {
    return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

namespace {

// The box moved (not resized) so that it lies inside the window, as far as it fits.
ScreenRect insideWindow(int64_t left, int64_t top, int64_t width, int64_t height, int32_t clientWidth,
                        int32_t clientHeight) {
    left = std::max<int64_t>(0, std::min<int64_t>(left, clientWidth - width));
    top = std::max<int64_t>(0, std::min<int64_t>(top, clientHeight - height));
    const auto narrow = [](int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    return {narrow(left), narrow(top), narrow(left + width), narrow(top + height)};
}

bool isFree(const ScreenRect& box, const std::vector<ScreenRect>& taken, const std::vector<ScreenRect>& reserved) {
    for (const ScreenRect& other : taken) {
        if (rectsIntersect(box, other)) return false;
    }
    for (const ScreenRect& other : reserved) {
        if (rectsIntersect(box, other)) return false;
    }
    return true;
}

}  // namespace

std::vector<ScreenRect> placeLabels(const std::vector<ScreenRect>& wanted, const std::vector<ScreenRect>& reserved,
                                    int32_t clientWidth, int32_t clientHeight) {
    std::vector<ScreenRect> placed;
    placed.reserve(wanted.size());
    clientWidth = std::max<int32_t>(1, clientWidth);
    clientHeight = std::max<int32_t>(1, clientHeight);
    const int64_t reach = std::max<int64_t>(clientWidth, clientHeight);
    constexpr int64_t kStep = 3;
    for (const ScreenRect& want : wanted) {
        const int64_t width = std::max<int64_t>(0, static_cast<int64_t>(want.right) - want.left);
        const int64_t height = std::max<int64_t>(0, static_cast<int64_t>(want.bottom) - want.top);
        const ScreenRect start = insideWindow(want.left, want.top, width, height, clientWidth, clientHeight);
        ScreenRect chosen = start;
        bool found = isFree(start, placed, reserved);
        // Rings of growing distance around the wanted place, vertical moves first (labels sit
        // beside their shapes, and a label above or below keeps its reading line).
        for (int64_t d = kStep; !found && d <= reach; d += kStep) {
            const std::array<std::array<int64_t, 2>, 8> moves{{{0, d}, {0, -d}, {-d, 0}, {d, 0},
                                                               {-d, d}, {d, d}, {-d, -d}, {d, -d}}};
            for (const auto& move : moves) {
                const ScreenRect candidate = insideWindow(static_cast<int64_t>(start.left) + move[0],
                                                          static_cast<int64_t>(start.top) + move[1], width, height,
                                                          clientWidth, clientHeight);
                if (isFree(candidate, placed, reserved)) {
                    chosen = candidate;
                    found = true;
                    break;
                }
            }
        }
        placed.push_back(chosen);
    }
    return placed;
}

}  // namespace velmora
