#pragma once
// Sequential DCT JPEG (SOF0, SOF1; 8- and 12-bit samples), for 12-bit JPEG Extended frames.
#include <cstdint>
#include <vector>

namespace velmora {

[[nodiscard]] bool decodeJpegDct(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows,
                                 int32_t columns, int32_t samplesPerPixel, std::vector<uint8_t>& output);

}  // namespace velmora
