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

// output must already hold X x Y x Nf x cellBytes zero bytes.
void writeJpegDctOutput(const JpegDctImage& image, const JpegStreamState& state, int cellBytes,
                        std::vector<uint8_t>& output);

}  // namespace velmora::dct
