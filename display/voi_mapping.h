#pragma once
// Grey values to palette indices 0..255 through a window of any VOI LUT Function or through a
// VOI LUT (DICOM PS3.3 C.11.2), for one value and for a whole frame.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/frame_display.h"

namespace velmora {

struct VoiMapping {
    VoiFunction function = VoiFunction::Linear;
    double centre = 0.5;
    double width = 1.0;
    const VoiLut* lut = nullptr;  // when set, the LUT applies and the window does not
};

// The palette index of one value. Not-a-number and minus infinity give 0 (the low end), plus
// infinity 255 (the high end). A LUT's output range 0 .. 2^bits - 1 is spread linearly onto 0..255.
[[nodiscard]] int32_t voiIndex(const VoiMapping& mapping, double value) noexcept;

// out[i] = colours[voiIndex(samples[i])] for n samples, colours having 256 entries. Samples of
// whole values go through a table over the values that matter (the LUT's inputs, the window's
// sloped part), so the cost per sample is a clamp and a table read whatever the function.
// `scratch` keeps the table's memory between calls.
void mapThroughVoi(const float* samples, size_t n, const VoiMapping& mapping, const uint32_t* colours,
                   uint32_t* out, std::vector<uint8_t>& scratch);

}  // namespace velmora
