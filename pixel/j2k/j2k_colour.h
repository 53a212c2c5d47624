#pragma once
// Inverse multiple component transformation (ISO/IEC 15444-1, Annex G): RCT and ICT.
#include <cstddef>

namespace velmora {

// In place on components 0, 1 and 2 (count samples each), which become R, G and B.
void inverseComponentTransform(float* c0, float* c1, float* c2, size_t count, bool reversible);

}  // namespace velmora
