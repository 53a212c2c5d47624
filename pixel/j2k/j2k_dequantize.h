#pragma once
// Dequantisation of decoded code-blocks into their band (ISO/IEC 15444-1, E.1).
#include <cstdint>
#include <vector>

#include "pixel/j2k/j2k_tile.h"

namespace velmora {

// values are the half-unit integers of decodeCodeBlock, width x height of the block.
void storeCodeBlock(J2kBand& band, const J2kCodeBlock& block, bool reversible, const std::vector<int32_t>& values);

}  // namespace velmora
