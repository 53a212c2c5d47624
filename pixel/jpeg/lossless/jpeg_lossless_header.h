#pragma once
// The segments of a JPEG Lossless stream (ITU-T T.81, process 14) up to its first scan: the subset
// this system decodes is one SOF3 frame, one interleaved scan with every component, no subsampling.
#include <cstdint>

#include "pixel/jpeg/jpeg_huffman.h"
#include "pixel/jpeg/jpeg_markers.h"

namespace velmora {

struct JpegLosslessHeader {
    JpegFrameHeader frame;
    JpegScanHeader scan;
    JpegHuffmanTables tables;
    uint32_t restartInterval = 0;  // Ri, pixels per restart interval; 0: none
    uint64_t entropyStart = 0;     // first byte after the SOS segment
};

// Walks the segments from SOI to SOS. Fails on a missing SOI, EOI or the end of the data before
// SOS, a segment running past the end (or too short for its fields), a frame type other than SOF3,
// a component count outside 1 to 4, sampling factors other than 1x1, a bad DHT (an over-full
// table among them), SOS without SOF3 or with a component count other than Nf, a predictor above
// 7, a precision outside 2 to 16, a point transform not below the precision, or a scan selecting
// an undefined table.
[[nodiscard]] bool readJpegLosslessHeader(const uint8_t* data, uint64_t count, JpegLosslessHeader& header);

}  // namespace velmora
