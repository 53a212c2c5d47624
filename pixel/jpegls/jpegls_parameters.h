#pragma once
// The coding parameters of one JPEG-LS scan (ISO/IEC 14495-1, A.2.1 and C.2.4.1.1): MAXVAL,
// NEAR, the gradient thresholds and RESET, and the values derived from them.
#include <cstdint>

namespace velmora::jpegls {

// Preset coding parameters as an LSE segment of type 1 gave them; 0 means "not given, use the
// default". They stay for every later scan of the frame.
struct PresetParameters {
    int32_t maxVal = 0;
    int32_t t1 = 0;
    int32_t t2 = 0;
    int32_t t3 = 0;
    int32_t reset = 0;
};

struct CodingParameters {
    int32_t maxVal = 0;
    int32_t near = 0;
    int32_t t1 = 0;
    int32_t t2 = 0;
    int32_t t3 = 0;
    int32_t reset = 0;
    int32_t range = 0;  // number of distinct quantised prediction errors
    int32_t qbpp = 0;   // bits of a quantised error (escape code payload)
    int32_t bpp = 0;
    int32_t limit = 0;  // longest Golomb code of a regular sample
};

struct Thresholds {
    int32_t t1 = 0;
    int32_t t2 = 0;
    int32_t t3 = 0;
};

// The default thresholds for MAXVAL and NEAR (C.2.4.1.1.1), each bounded by the one before.
[[nodiscard]] Thresholds defaultThresholds(int32_t maxVal, int32_t near);

// The parameters of a scan of precision bits (2 ... 16) with the given NEAR (0 ... 255).
[[nodiscard]] CodingParameters makeCodingParameters(int32_t precision, int32_t near, const PresetParameters& presets);

}  // namespace velmora::jpegls
