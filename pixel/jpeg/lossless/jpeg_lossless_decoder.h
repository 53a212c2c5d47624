#pragma once
// JPEG Lossless (process 14, SOF3): every predictor, point transforms and restart intervals.
#include <cstdint>
#include <vector>

namespace velmora {

[[nodiscard]] bool decodeJpegLossless(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows,
                                      int32_t columns, int32_t samplesPerPixel, std::vector<uint8_t>& output);

}  // namespace velmora
