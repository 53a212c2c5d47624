#pragma once
// JPEG-LS (ITU-T T.87), lossless and near-lossless, every interleave mode.
#include <cstdint>
#include <vector>

namespace velmora {

[[nodiscard]] bool decodeJpegLs(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows,
                                int32_t columns, int32_t samplesPerPixel, std::vector<uint8_t>& output);

}  // namespace velmora
