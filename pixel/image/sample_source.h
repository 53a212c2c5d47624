#pragma once
// Stored sample values of one frame's bytes, before rescaling.
#include <cstdint>

#include "pixel/image/image_description.h"

namespace velmora {

// Where the samples of one frame come from: the description (bits allocated, bits stored,
// pixel representation), the first byte of the frame and that data's byte order.
struct SampleSource {
    const ImageDescription* description = nullptr;
    const uint8_t* data = nullptr;
    bool bigEndian = false;
};

// Bytes per stored sample cell: floor(bitsAllocated / 8), the size frames are laid out with.
// Cells of 1 to 4 bytes are readable; anything else is rejected by the callers.
[[nodiscard]] constexpr int32_t sampleCellBytes(int32_t bitsAllocated) noexcept { return bitsAllocated / 8; }

// The stored value of sample `index` (counted over all samples of the frame). The caller
// guarantees that (index + 1) x sampleCellBytes bytes are readable and that the cell size is 1..4.
//
// The cell size decides the layout, so a read never leaves the cell the frame was sized with:
//   1 byte  (Bits Allocated 8, and 9..15): the byte, unsigned; no mask, no sign extension.
//   2 bytes (16, and 17..23): masked to Bits Stored, sign from bit Bits Stored - 1 when signed.
//   3 bytes (24..31): the same rule over a 24-bit cell.
//   4 bytes (32..39): signed or unsigned 32-bit integer; no mask.
[[nodiscard]] double readStoredSample(const SampleSource& source, uint64_t index) noexcept;

}  // namespace velmora
