// JPEG frame and scan headers and the restart interval (ITU-T T.81, B.2.2, B.2.3 and B.2.4.4).
#include "pixel/jpeg/jpeg_markers.h"

#include "base/byte_order.h"
#include "pixel/jpeg/jpeg_segments.h"

namespace velmora {

// Resets the header before any check, so a failure never leaves values of an earlier frame in it.
// The multi-byte fields are read big-endian: bytes 02 00 give 512 lines.
bool parseJpegFrameHeader(const JpegSegment& segment, JpegFrameHeader& header) {
    header = JpegFrameHeader{};
    // FF Cn, Lf (2), P, Y (2), X (2), Nf, then three bytes per component.
    if (segment.size < 10) return false;
    const uint8_t* marker = segment.bytes;
    const int32_t componentCount = marker[9];
    if (componentCount < 1 || componentCount > kJpegMaxComponents) return false;
    header.marker = segment.marker;
    header.precision = marker[4];
    header.lines = static_cast<int32_t>(readU16(marker + 5, true));
    header.samplesPerLine = static_cast<int32_t>(readU16(marker + 7, true));
    header.componentCount = componentCount;
    // With three components announced and a size of 15, only the first entry (13 bytes needed) is
    // read; the others keep their zeros while componentCount still says 3.
    for (int32_t i = 0; i < componentCount && jpegFrameHeaderSize(i + 1) <= segment.size; ++i) {
        const uint8_t* entry = marker + 10 + 3 * i;
        // A sampling byte of 0x21 gives horizontal 2 and vertical 1.
        header.components[static_cast<size_t>(i)] = {entry[0], entry[1] >> 4, entry[1] & 0x0F, entry[2]};
    }
    return true;
}

bool parseJpegScanHeader(const JpegSegment& segment, JpegScanHeader& header) {
    header = JpegScanHeader{};
    // FF DA, Ls (2), Ns, two bytes per component, Ss, Se, Ah/Al.
    if (segment.size < 5) return false;
    const uint8_t* marker = segment.bytes;
    const int32_t componentCount = marker[4];
    if (componentCount < 1 || componentCount > kJpegMaxComponents) return false;
    // This one check covers all the reads below: three components need 14 bytes, and their
    // parameters sit at offsets 11 to 13.
    if (segment.size < jpegScanHeaderSize(componentCount)) return false;
    header.componentCount = componentCount;
    for (int32_t i = 0; i < componentCount; ++i) {
        const uint8_t* entry = marker + 5 + 2 * i;
        // Each table selector is a nibble, 0 to 15, stored without a range check; a caller has to
        // bound it before indexing four tables.
        header.components[static_cast<size_t>(i)] = {entry[0], static_cast<uint8_t>(entry[1] >> 4),
                                                     static_cast<uint8_t>(entry[1] & 0x0F)};
    }
    const uint64_t parameters = 5 + 2 * static_cast<uint64_t>(componentCount);
    header.spectralStart = marker[parameters];
    header.spectralEnd = marker[parameters + 1];
    header.approximationHigh = marker[parameters + 2] >> 4;
    header.approximationLow = marker[parameters + 2] & 0x0F;
    return true;
}

// Leaves interval untouched on failure. Zero is passed on as read; the lossless scan loop takes it
// to mean no restarts.
bool parseJpegRestartInterval(const JpegSegment& segment, uint32_t& interval) {
    if (segment.size < 6) return false;
    interval = readU16(segment.bytes + 4, true);
    return true;
}

}  // namespace velmora
