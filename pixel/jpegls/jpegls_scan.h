#pragma once
// One JPEG-LS scan: the entropy-coded data after an SOS segment, decoded line by line into the
// frame's samples (ISO/IEC 14495-1, A.8 and annex B for the interleave modes).
#include <cstdint>
#include <vector>

#include "pixel/jpegls/jpegls_parameters.h"

namespace velmora::jpegls {

// Where a scan puts its samples: the frame's output bytes, pixel-interleaved. A sample of
// pixel p, component c has index i = p * components + c; one-byte cells take its low byte at
// i, wider cells its low and high byte at 2i and 2i + 1. The output has its room reserved for
// the whole frame and is grown a line at a time as lines are stored.
struct FrameTarget {
    std::vector<uint8_t>* output = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    int32_t components = 0;  // Nf
    bool oneByte = false;
};

struct ScanHeader {
    int32_t interleave = 0;      // ILV: 0 one component, 1 line-, 2 sample-interleaved
    int32_t firstComponent = 0;  // the component of a mode-0 scan; 0 otherwise
    int32_t componentCount = 1;  // 1 in mode 0, Nf in modes 1 and 2 (at most 3 then)
};

// Decodes the scan whose data starts at data[start] (the buffer ends at data[count]). Never
// fails: damaged or missing data decodes as 0 bits. False only when its working memory cannot
// be had. readEnd becomes one past the last byte the reader fetched (start when it fetched
// none); no marker begins between start and readEnd - 1.
[[nodiscard]] bool decodeScan(const uint8_t* data, uint64_t count, uint64_t start, const CodingParameters& parameters,
                              const ScanHeader& header, const FrameTarget& target, uint64_t& readEnd);

}  // namespace velmora::jpegls
