#pragma once
// The frame in the codec's output layout: initial values, and the DC level shift, rounding and
// clamping of each tile-component into it.
#include <cstdint>
#include <vector>

#include "pixel/j2k/j2k_codestream.h"

namespace velmora {

// Makes room in the output for planeWidth x planeHeight pixels of componentCount samples, each
// starting at its component's initial value (2^(precision - 1) unsigned, 0 signed), which areas
// without a decoded tile keep. Where every sample starts at zero the output only gets its room
// and grows as tile rows are stored, so nothing is zero-filled ahead of the tiles' writes.
[[nodiscard]] bool initJ2kOutput(J2kCodestream& codestream);

// The output at its full size once every tile is stored (what no tile wrote stays 0).
void finishJ2kOutput(J2kCodestream& codestream);

// Writes one tile-component's samples (width x height, row-major, placed at x0, y0 of the
// output's pixel grid): rounded half to even, shifted, clamped to the component's range; each
// sample as its low byte, or its low and next byte followed by untouched zero bytes.
void storeTile(J2kCodestream& codestream, int32_t component, const float* samples, int32_t x0, int32_t y0,
               int32_t width, int32_t height);

// The same for integer samples (magnitudes below 2^24): shifted and clamped alike.
void storeTileInteger(J2kCodestream& codestream, int32_t component, const int32_t* samples, int32_t x0, int32_t y0,
                      int32_t width, int32_t height);

// The same with the caller's scratch space, for a tile written a row at a time.
void storeTile(J2kCodestream& codestream, int32_t component, const float* samples, int32_t x0, int32_t y0,
               int32_t width, int32_t height, std::vector<int32_t>& scratch);
void storeTileInteger(J2kCodestream& codestream, int32_t component, const int32_t* samples, int32_t x0, int32_t y0,
                      int32_t width, int32_t height, std::vector<int32_t>& scratch);

}  // namespace velmora
