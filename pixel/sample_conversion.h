#pragma once
// Stored samples of one frame to float modality values (stored x slope + intercept).
#include <cstdint>
#include <vector>

#include "pixel/image_description.h"

namespace velmora {

// `count` cells of sampleCellBytes(bitsAllocated) bytes (1..4) at `data` in the given byte
// order, with Bits Stored and Pixel Representation applied; false when the vector cannot be
// allocated. Each value equals float(readStoredSample(i) x slope + intercept).
[[nodiscard]] bool rescaleGrey(const ImageDescription& description, const uint8_t* data, uint64_t count,
                               bool bigEndian, std::vector<float>& samples);
// `count` unsigned bytes into `out`, which holds count floats.
void rescaleBytes(const uint8_t* data, uint64_t count, double slope, double intercept, float* out) noexcept;

}  // namespace velmora
