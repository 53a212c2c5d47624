#pragma once
// Inverse multiple component transformation (ISO/IEC 15444-1, Annex G): RCT and ICT.
#include <cstddef>
#include <cstdint>

namespace velmora {

// In place on components 0, 1 and 2 (count samples each), which become R, G and B.
void inverseComponentTransform(float* c0, float* c1, float* c2, size_t count, bool reversible);

// The RCT on integers (magnitudes within kJ2kExactLimit give the float transform's values).
void inverseComponentTransformInteger(int32_t* c0, int32_t* c1, int32_t* c2, size_t count);

}  // namespace velmora
