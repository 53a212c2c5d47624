#pragma once
// Inverse discrete wavelet transform (ISO/IEC 15444-1, Annex F): 5/3 reversible and 9/7
// irreversible lifting, in 32-bit floating point for both.
#include <cstdint>
#include <vector>

#include "pixel/j2k/j2k_tile.h"

namespace velmora {

// In place on count consecutive samples; parity is the first sample's coordinate modulo 2.
void inverseDwt1D(float* samples, int32_t count, int32_t parity, bool reversible);

// In place on the component's samples (attachJ2kBuffer's layout): afterwards they are the
// tile-component at resolution level `levels` (all levels: its decompositionLevels), row-major.
void inverseDwt(J2kTileComponent& component, int32_t levels, bool reversible);

// Whether the 5/3 on the component's integers (its bands' largest magnitudes known) keeps every
// value within kJ2kExactLimit, where the float transform computes exactly the same integers,
// and meets no one-sample level at an odd coordinate, which halves a sample.
[[nodiscard]] bool integerDwtExact(const J2kTileComponent& component, int32_t levels);

// The reversible transform of inverseDwt on the component's integers instead of its samples.
void inverseDwtInteger(J2kTileComponent& component, int32_t levels);

}  // namespace velmora
