#pragma once
// JPEG (ITU-T T.81 | ISO/IEC 10918-1) marker codes and the frame and scan headers (B.2.2, B.2.3),
// for the JPEG decoders. Offsets are counted from the FF of a marker; a segment ends where its
// length field says (marker position + 2 + length).
#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {

namespace jpeg_marker {
constexpr uint8_t kSof0 = 0xC0;
constexpr uint8_t kSof3 = 0xC3;
constexpr uint8_t kDht = 0xC4;
constexpr uint8_t kJpg = 0xC8;
constexpr uint8_t kSof15 = 0xCF;
constexpr uint8_t kDac = 0xCC;
constexpr uint8_t kRst0 = 0xD0;
constexpr uint8_t kRst7 = 0xD7;
constexpr uint8_t kSoi = 0xD8;
constexpr uint8_t kEoi = 0xD9;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kDri = 0xDD;
}  // namespace jpeg_marker

[[nodiscard]] constexpr bool isJpegRestartMarker(uint8_t code) {
    return code >= jpeg_marker::kRst0 && code <= jpeg_marker::kRst7;
}

// SOF0 to SOF15 (T.81 Table B.1), leaving out DHT, JPG and DAC, which share the range.
[[nodiscard]] constexpr bool isJpegFrameMarker(uint8_t code) {
    return code >= jpeg_marker::kSof0 && code <= jpeg_marker::kSof15 && code != jpeg_marker::kDht &&
           code != jpeg_marker::kJpg && code != jpeg_marker::kDac;
}

constexpr int kJpegMaxComponents = 4;

struct JpegFrameComponent {
    uint8_t identifier = 0;
    uint8_t samplingFactors = 0;  // H in the high nibble, V in the low one
    uint8_t quantisationTable = 0;
};

// T.81 B.2.2.
struct JpegFrameHeader {
    uint8_t marker = 0;
    int32_t precision = 0;       // P
    int32_t lines = 0;           // Y
    int32_t samplesPerLine = 0;  // X
    int32_t componentCount = 0;  // Nf
    std::array<JpegFrameComponent, kJpegMaxComponents> components{};
};

struct JpegScanComponent {
    uint8_t selector = 0;  // Cs
    uint8_t dcTable = 0;   // Td
    uint8_t acTable = 0;   // Ta
};

// T.81 B.2.3. In the lossless processes Ss is the predictor and Al the point transform.
struct JpegScanHeader {
    int32_t componentCount = 0;  // Ns
    std::array<JpegScanComponent, kJpegMaxComponents> components{};
    int32_t spectralStart = 0;  // Ss
    int32_t spectralEnd = 0;    // Se
    int32_t approximationHigh = 0;  // Ah
    int32_t approximationLow = 0;   // Al
};

// Both read the segment that starts at marker (the FF) and is segmentSize bytes long, marker and
// length field included. They fail when the component count is outside 1 to 4 or the segment is
// too short for the fields it announces; the values themselves are not judged.
[[nodiscard]] bool parseJpegFrameHeader(const uint8_t* marker, uint64_t segmentSize, JpegFrameHeader& header);
[[nodiscard]] bool parseJpegScanHeader(const uint8_t* marker, uint64_t segmentSize, JpegScanHeader& header);

}  // namespace velmora
