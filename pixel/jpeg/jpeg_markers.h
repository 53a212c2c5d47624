#pragma once
// JPEG (ITU-T T.81 | ISO/IEC 10918-1) marker codes and the parsers of the frame header, the scan
// header and the restart interval (B.2.2, B.2.3, B.2.4.4), for every JPEG decoder (JPEG-LS,
// ITU-T T.87, uses the same frame and scan header layout). The parsers read the fields; what a
// decoder accepts of their values is its own business.
#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {

struct JpegSegment;

namespace jpeg_marker {
constexpr uint8_t kTem = 0x01;
constexpr uint8_t kSof0 = 0xC0;
constexpr uint8_t kSof1 = 0xC1;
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
constexpr uint8_t kDqt = 0xDB;
constexpr uint8_t kDri = 0xDD;
constexpr uint8_t kApp0 = 0xE0;
constexpr uint8_t kApp14 = 0xEE;
constexpr uint8_t kSof55 = 0xF7;  // JPEG-LS frame (T.87)
constexpr uint8_t kLse = 0xF8;    // JPEG-LS preset parameters (T.87)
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
    uint8_t identifier = 0;          // Ci
    int32_t horizontal = 0;          // Hi
    int32_t vertical = 0;            // Vi
    int32_t quantisationTable = 0;   // Tqi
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

// T.81 B.2.3. In the lossless processes Ss is the predictor and Al the point transform; in JPEG-LS
// Ss is NEAR and Se the interleave mode.
struct JpegScanHeader {
    int32_t componentCount = 0;  // Ns
    std::array<JpegScanComponent, kJpegMaxComponents> components{};
    int32_t spectralStart = 0;      // Ss
    int32_t spectralEnd = 0;        // Se
    int32_t approximationHigh = 0;  // Ah
    int32_t approximationLow = 0;   // Al
};

// The segment sizes (from the FF on) that the headers of Nf or Ns components take.
[[nodiscard]] constexpr uint64_t jpegFrameHeaderSize(int32_t componentCount) {
    return 10 + 3 * static_cast<uint64_t>(componentCount);
}
[[nodiscard]] constexpr uint64_t jpegScanHeaderSize(int32_t componentCount) {
    return 8 + 2 * static_cast<uint64_t>(componentCount);
}

// Fails when the segment is too short for the fixed fields or Nf is outside 1 to 4. A segment too
// short for all Nf component entries is read as far as it goes (JPEG-LS needs none of them);
// compare its size with jpegFrameHeaderSize.
[[nodiscard]] bool parseJpegFrameHeader(const JpegSegment& segment, JpegFrameHeader& header);

// Fails when Ns is outside 1 to 4 or the segment is shorter than jpegScanHeaderSize(Ns).
[[nodiscard]] bool parseJpegScanHeader(const JpegSegment& segment, JpegScanHeader& header);

// DRI: Ri, the minimum coded units (pixels in the lossless processes) of a restart interval.
// Fails when the segment is too short for it.
[[nodiscard]] bool parseJpegRestartInterval(const JpegSegment& segment, uint32_t& interval);

}  // namespace velmora
