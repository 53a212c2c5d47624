// JPEG frame and scan headers (ITU-T T.81, B.2.2 and B.2.3).
#include "pixel/jpeg/jpeg_markers.h"

#include "base/byte_order.h"

namespace velmora {

bool parseJpegFrameHeader(const uint8_t* marker, uint64_t segmentSize, JpegFrameHeader& header) {
    header = JpegFrameHeader{};
    // FF Cn, Lf (2), P, Y (2), X (2), Nf, then three bytes per component.
    if (segmentSize < 10) return false;
    const int32_t componentCount = marker[9];
    if (componentCount < 1 || componentCount > kJpegMaxComponents) return false;
    if (segmentSize < 10 + 3 * static_cast<uint64_t>(componentCount)) return false;
    header.marker = marker[1];
    header.precision = marker[4];
    header.lines = static_cast<int32_t>(readU16(marker + 5, true));
    header.samplesPerLine = static_cast<int32_t>(readU16(marker + 7, true));
    header.componentCount = componentCount;
    for (int32_t i = 0; i < componentCount; ++i) {
        const uint8_t* entry = marker + 10 + 3 * i;
        header.components[static_cast<size_t>(i)] = {entry[0], entry[1], entry[2]};
    }
    return true;
}

bool parseJpegScanHeader(const uint8_t* marker, uint64_t segmentSize, JpegScanHeader& header) {
    header = JpegScanHeader{};
    // FF DA, Ls (2), Ns, two bytes per component, Ss, Se, Ah/Al.
    if (segmentSize < 5) return false;
    const int32_t componentCount = marker[4];
    if (componentCount < 1 || componentCount > kJpegMaxComponents) return false;
    const uint64_t parameters = 5 + 2 * static_cast<uint64_t>(componentCount);
    if (segmentSize < parameters + 3) return false;
    header.componentCount = componentCount;
    for (int32_t i = 0; i < componentCount; ++i) {
        const uint8_t* entry = marker + 5 + 2 * i;
        header.components[static_cast<size_t>(i)] = {entry[0], static_cast<uint8_t>(entry[1] >> 4),
                                                     static_cast<uint8_t>(entry[1] & 0x0F)};
    }
    header.spectralStart = marker[parameters];
    header.spectralEnd = marker[parameters + 1];
    header.approximationHigh = marker[parameters + 2] >> 4;
    header.approximationLow = marker[parameters + 2] & 0x0F;
    return true;
}

}  // namespace velmora
