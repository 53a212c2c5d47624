#pragma once
// A picture in display form.
#include <cstdint>
#include <vector>

namespace velmora {

// A block of 00RRGGBBh pixels, row by row from the top.
struct PixelImage {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint32_t> pixels;
};

}  // namespace velmora
