#pragma once
// Marker segments of a sequential DCT JPEG stream (ISO/IEC 10918-1, Annex B): the frame header
// (SOF0, SOF1), tables (DQT, DHT), the restart interval (DRI), the colour markers of JFIF (APP0)
// and Adobe (APP14), and scan headers (SOS).
#include <array>
#include <cstdint>

#include "pixel/jpeg/dct/jpeg_dct_huffman.h"

namespace velmora::dct {

struct JpegFrameComponent {
    uint8_t id = 0;
    int horizontal = 1;  // sampling factors 1 .. 4
    int vertical = 1;
    int quantTable = 0;
};

struct JpegFrameHeader {
    int precision = 0;
    int lines = 0;
    int samplesPerLine = 0;
    int componentCount = 0;
    std::array<JpegFrameComponent, 4> components{};
};

struct JpegScanHeader {
    int componentCount = 0;
    std::array<int, 4> component{};  // index into the frame's components
    std::array<int, 4> dcTable{};
    std::array<int, 4> acTable{};
};

// Everything read so far; tables may be redefined between scans.
struct JpegStreamState {
    bool haveFrame = false;
    JpegFrameHeader frame;
    std::array<JpegHuffmanTable, 4> dcTables{};
    std::array<JpegHuffmanTable, 4> acTables{};
    std::array<std::array<uint16_t, 64>, 4> quantTables{};  // natural order
    std::array<bool, 4> quantDefined{};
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
                                                 JpegStreamState& state, JpegScanHeader& scan);

// The position of the first marker at or after position that is neither a stuffed FF 00 nor a
// restart marker: the end of an entropy-coded segment.
[[nodiscard]] uint64_t findJpegSegmentEnd(const uint8_t* data, uint64_t count, uint64_t position);

// The sample precision of the stream's SOF0 or SOF1 frame header, or 0 when the stream has
// none before its first scan (another process, or no JPEG at all).
[[nodiscard]] int jpegSequentialPrecision(const uint8_t* data, uint64_t count);

// Zig-zag order of ISO/IEC 10918-1 Figure A.6: entry k is the natural index of coefficient k.
// Sixteen extra entries keep a run that overshoots the block inside it.
extern const std::array<uint8_t, 80> kJpegNaturalOrder;

}  // namespace velmora::dct
