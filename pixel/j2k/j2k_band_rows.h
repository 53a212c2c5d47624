#pragma once
// The rows of one sub-band, decoded a row of code-blocks at a time when the inverse wavelet
// first asks for them, so that a band is never held whole (ISO/IEC 15444-1, B.7: the
// code-blocks of a band lie on a grid, whose rows are the strips here).
#include <cstdint>
#include <vector>

#include "pixel/j2k/j2k_tile.h"

namespace velmora {

// Decodes one code-block into values (the half-units of decodeCodeBlock); false leaves the
// block at zero.
using J2kBlockDecoder = bool (*)(void* context, const J2kBand& band, const J2kCodeBlock& block,
                                 std::vector<int32_t>& values);

struct J2kBandRows {
    J2kBand* band = nullptr;
    bool integer = false;      // integers (the reversible path) or floats
    bool reversible = false;
    J2kBlockDecoder decode = nullptr;
    void* context = nullptr;
    // The band's code-blocks by strip; strip k covers band rows stripStarts[k] to
    // stripStarts[k + 1] (band coordinates).
    std::vector<std::vector<J2kCodeBlock*>> strips;
    std::vector<int32_t> stripStarts;
    int32_t current = -1;  // the strip in the buffer
    std::vector<float> floats;
    std::vector<int32_t> integers;
    std::vector<int32_t> values;
};

// Sorts the band's code-blocks into strips. A band whose blocks do not lie in rows is one strip.
void prepareJ2kBandRows(J2kBandRows& rows, J2kBand& band, bool integer, bool reversible, J2kBlockDecoder decode,
                        void* context);

// Row y of the band (0 is its first row), its width long: the strip that holds it is decoded
// when first needed (earlier strips are then dropped). The band's largest magnitude grows
// with each strip of integers decoded.
[[nodiscard]] const float* j2kBandRowFloat(J2kBandRows& rows, int32_t y);
[[nodiscard]] const int32_t* j2kBandRowInteger(J2kBandRows& rows, int32_t y);

}  // namespace velmora
