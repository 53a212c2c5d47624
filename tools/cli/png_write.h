#pragma once
// PNG output of the front end: 8-bit RGB from 00RRGGBBh pixels.
#include <cstdint>
#include <string>
#include <vector>

namespace velmora::cli {

// False when the pixels do not match the size or the file cannot be written.
[[nodiscard]] bool writePng(const std::string& path, int32_t width, int32_t height,
                            const std::vector<uint32_t>& pixels);

}  // namespace velmora::cli
