#pragma once
// DC level shift into the component planes, and the codec's output layout.
#include <cstdint>
#include <vector>

#include "pixel/j2k/j2k_codestream.h"

namespace velmora {

// Writes one tile-component's samples (width x height, the rectangle at x0, y0 in plane
// coordinates of the codestream's reduction) into its plane: rounded, shifted, clamped.
void storeTileComponent(J2kCodestream& codestream, int32_t component, const std::vector<float>& samples, int32_t x0,
                        int32_t y0, int32_t width, int32_t height);

// The planes as pixel-interleaved little-endian samples of bitsAllocated / 8 bytes.
[[nodiscard]] bool writeJ2kOutput(const J2kCodestream& codestream, int32_t bitsAllocated, int32_t samplesPerPixel,
                                  std::vector<uint8_t>& out);

}  // namespace velmora
