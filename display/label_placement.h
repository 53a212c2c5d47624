#pragma once
// Where text boxes go so that they stay legible: measurement labels that neither overlap one
// another (nor the overlay's corner text) nor leave the window.
#include <cstdint>
#include <vector>

#include "display/view_layout.h"

namespace velmora {

[[nodiscard]] bool rectsIntersect(const ScreenRect& a, const ScreenRect& b) noexcept;

// Places the boxes in order, each of the size of its wanted rectangle: at the wanted place when
// that lies inside the window and is free (of the boxes placed before and of `reserved`), else at
// the nearest free place inside the window. A box that finds no free place stays at its wanted
// place moved inside the window; one larger than the window keeps its top-left corner in it.
[[nodiscard]] std::vector<ScreenRect> placeLabels(const std::vector<ScreenRect>& wanted,
                                                  const std::vector<ScreenRect>& reserved, int32_t clientWidth,
                                                  int32_t clientHeight);

}  // namespace velmora
