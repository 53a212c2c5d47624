#pragma once
// The HT refinement passes (ITU-T T.814 | ISO/IEC 15444-15, 7.4 and 7.5): SigProp and MagRef
// code the bit-plane below the cleanup's, SigProp forward from the segment's start, MagRef
// backward from its end.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

struct HtRefinementScratch {
    std::vector<uint8_t> state;  // per sample, with a margin of one: significance flags
};

// Refines the cleanup's samples (width x height, rows `stride` apart, half-units
// +-(2 * magnitude + 1) << plane) by one bit-plane: passes 1 is SigProp alone, 2 SigProp then
// MagRef. Samples SigProp makes significant become +-3 << (plane - 1); MagRef moves each sample
// the cleanup made significant to the middle of the half of its interval that its bit picks.
// stripeCausal (code-block style bit 3) keeps the stripe below out of SigProp's neighbourhood.
// Nothing is done for plane 0 (no plane below) or passes outside 1..2. Any bytes are a valid
// segment: past its end SigProp reads zeros, and so does MagRef.
void decodeHtRefinement(const uint8_t* segment, uint64_t length, int32_t passes, int32_t width, int32_t height,
                        size_t stride, int32_t plane, bool stripeCausal, HtRefinementScratch& scratch,
                        int32_t* samples);

}  // namespace velmora
