#pragma once
// The marker segments of a sequential DCT JPEG stream (ISO/IEC 10918-1, Annex B) as this decoder
// takes them: the frame header (SOF0, SOF1), tables (DQT, DHT), the restart interval (DRI), the
// colour markers of JFIF (APP0) and Adobe (APP14), and scan headers (SOS). The segments are walked
// and parsed by the JPEG toolkit (pixel/jpeg); this file holds what the decoder accepts of them.
#include <array>
#include <cstdint>

#include "pixel/jpeg/jpeg_huffman.h"
#include "pixel/jpeg/jpeg_markers.h"
#include "pixel/jpeg/jpeg_quantisation.h"

namespace velmora::dct {

// A scan header with each scan component's index into the frame's components.
struct JpegDctScan {
    JpegScanHeader header;
    std::array<int, 4> frameComponent{};
};

// Everything read so far; tables may be redefined between scans.
struct JpegStreamState {
    bool haveFrame = false;
    JpegFrameHeader frame;
    JpegHuffmanTables huffman;
    JpegQuantisationTables quantisation;
    int restartInterval = 0;
    bool sawJfif = false;
    bool sawAdobe = false;
    int adobeTransform = 0;
};

enum class JpegSegmentResult { scan, end, failure };

// Reads marker segments from position (the first call at 0, where SOI must be) up to and
// including the next SOS; position is then the first byte of the entropy-coded data. `end` at
// EOI or when the data runs out; `failure` for a malformed or unsupported segment.
[[nodiscard]] JpegSegmentResult readJpegSegments(const uint8_t* data, uint64_t count, uint64_t& position,
                                                 JpegStreamState& state, JpegDctScan& scan);

// The position of the first marker at or after position that is neither a stuffed FF 00 nor a
// restart marker: the end of an entropy-coded segment.
[[nodiscard]] uint64_t findJpegSegmentEnd(const uint8_t* data, uint64_t count, uint64_t position);

}  // namespace velmora::dct
