#pragma once
// One HT code-block (ITU-T T.814 | ISO/IEC 15444-15): its cleanup segment and the refinement
// segment (SigProp, MagRef) after it.
#include <cstdint>
#include <vector>

#include "pixel/j2k/ht_cleanup.h"
#include "pixel/j2k/ht_refinement.h"
#include "pixel/j2k/j2k_tile.h"

namespace velmora {

// One per tile, reused for every block.
struct HtBlockCoder {
    HtCleanupScratch cleanup;
    HtRefinementScratch refinement;
    std::vector<int32_t> samples;
};

// Decodes the block into out (width x height values, row by row) in the half-units of
// decodeCodeBlock: +-(2 * magnitude + 1) << plane, so that the dequantiser treats both coders
// alike. False for a damaged segment (lengths beyond the block's bytes, Scup out of bounds,
// magnitudes the block cannot hold); the caller then leaves the block at zero.
// codeBlockStyle: the COD/COC style bits (vertically causal SigProp).
[[nodiscard]] bool decodeHtCodeBlock(HtBlockCoder& coder, const J2kCodeBlock& block, int32_t codeBlockStyle,
                                     std::vector<int32_t>& out);

}  // namespace velmora
