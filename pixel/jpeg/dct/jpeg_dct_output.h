#pragma once
// From decoded component planes to the codec output: upsampling of subsampled components,
// YCbCr to RGB where the stream declares YCbCr (JFIF, or Adobe with a colour transform), and
// samples written pixel-interleaved in cells of cellBytes bytes, least significant byte first.
#include <cstdint>
#include <vector>

#include "pixel/jpeg/dct/jpeg_dct_markers.h"
#include "pixel/jpeg/dct/jpeg_dct_scan.h"

namespace velmora::dct {

// True when the stream says its three components are YCbCr.
[[nodiscard]] bool jpegStreamIsYcbcr(const JpegStreamState& state);

// output has room reserved for X x Y x Nf x cellBytes bytes (and holds none yet); it grows a row
// at a time as the rows are written, any byte of a cell left unwritten 0.
void writeJpegDctOutput(const JpegDctImage& image, const JpegStreamState& state, int cellBytes,
                        std::vector<uint8_t>& output);

}  // namespace velmora::dct
