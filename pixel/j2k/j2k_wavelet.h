#pragma once
// Inverse discrete wavelet transform (ISO/IEC 15444-1, Annex F): 5/3 reversible and 9/7
// irreversible lifting, in 32-bit floating point for both, and the 5/3 in 32-bit integers
// where those give the same values; on a whole tile-component buffer, or a level at a time
// row by row.
#include <cstdint>
#include <vector>

#include "pixel/j2k/j2k_band_rows.h"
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

// One level of the inverse wavelet row by row, so that neither its bands nor its result are
// held whole: the rows of the level below (another J2kLevelRows, or at level 1 the LL band)
// and of the HL, LH and HH bands (band rows decoded as first needed) are each read once, in
// order, and the rows of the result come out in order, each with the values inverseDwt gives
// it. Integers only for the reversible transform; the integer path marks itself inexact when
// the bands' magnitudes leave its exact range.
template <typename T>
struct J2kLevelRows {
    J2kLevelRows* lowerLevel = nullptr;  // the level below, or
    J2kBandRows* lowerBand = nullptr;    // the LL band at level 1
    J2kBandRows* bands[3] = {nullptr, nullptr, nullptr};  // HL, LH, HH
    int32_t width = 0, height = 0;
    int32_t sn = 0, dn = 0, sl = 0, dl = 0;  // low and high columns, low and high rows
    int32_t parityX = 0, parityY = 0;
    bool reversible = false;
    bool inexact = false;
    std::vector<T> ring;  // the rows in work: a ring of low rows, then one of high rows
    std::vector<T> lineLow, lineHigh;
    int32_t time = 0, lowLoaded = 0, highLoaded = 0, next = 0;
};

// Level `level` (1 and up) of the component, its inputs set in the record before. False when
// the level's halves do not fit it; an empty level has no rows.
template <typename T>
[[nodiscard]] bool startJ2kLevelRows(J2kLevelRows<T>& rows, const J2kTileComponent& component, int32_t level,
                                     bool reversible);

// The next row of the result (width samples), valid until the next call; height calls in all.
template <typename T>
[[nodiscard]] const T* nextJ2kLevelRow(J2kLevelRows<T>& rows);

// The bound integerDwtBound gives for the rows made so far.
template <typename T>
[[nodiscard]] double j2kLevelRowsBound(const J2kLevelRows<T>& rows);

// The largest magnitude integerDwtExact bounds the component's samples with after `levels`
// levels, or a value above kJ2kExactLimit when the integer path does not apply.
[[nodiscard]] double integerDwtBound(const J2kTileComponent& component, int32_t levels);

}  // namespace velmora
