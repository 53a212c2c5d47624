// Marker walk of a JPEG Lossless stream (ITU-T T.81, B.2 and Annex H).
#include "pixel/jpeg/lossless/jpeg_lossless_header.h"

#include "base/byte_order.h"

namespace velmora {
namespace {

// The scan parameters of the lossless process (H.2.1): Ss is the predictor, Al the point transform.
bool checkScan(const JpegLosslessHeader& header) {
    const JpegFrameHeader& frame = header.frame;
    const JpegScanHeader& scan = header.scan;
    if (scan.componentCount != frame.componentCount) return false;
    if (scan.spectralStart > 7) return false;
    if (frame.precision < 2 || frame.precision > 16) return false;
    // The first prediction is 2^(P - Pt - 1).
    if (scan.approximationLow >= frame.precision) return false;
    for (int32_t i = 0; i < scan.componentCount; ++i) {
        const uint8_t table = scan.components[static_cast<size_t>(i)].dcTable;
        if (table > 3 || !header.tables.dc[table].defined) return false;
    }
    return true;
}

}  // namespace

bool readJpegLosslessHeader(const uint8_t* data, uint64_t count, JpegLosslessHeader& header) {
    header = JpegLosslessHeader{};
    if (data == nullptr || count < 4 || data[0] != 0xFF || data[1] != jpeg_marker::kSoi) return false;
    if (count < 6) return false;
    bool haveFrame = false;
    uint64_t at = 2;
    for (;;) {
        if (count - at < 4) return false;
        if (data[at] != 0xFF) {
            ++at;
            continue;
        }
        const uint8_t code = data[at + 1];
        if (code == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        if (code == 0x00 || code == 0x01 || isJpegRestartMarker(code)) {
            at += 2;
            continue;
        }
        if (code == jpeg_marker::kEoi) return false;
        const uint64_t segmentSize = 2 + uint64_t{readU16(data + at + 2, true)};
        if (segmentSize > count - at) return false;
        const uint8_t* segment = data + at;
        if (code == jpeg_marker::kSof3) {
            if (!parseJpegFrameHeader(segment, segmentSize, header.frame)) return false;
            for (int32_t i = 0; i < header.frame.componentCount; ++i) {
                if (header.frame.components[static_cast<size_t>(i)].samplingFactors != 0x11) return false;
            }
            haveFrame = true;
        } else if (code == jpeg_marker::kDht) {
            // Too short to hold one table with symbols: passed over.
            if (segmentSize >= 21 && !parseJpegHuffmanSegment(segment + 4, segmentSize - 4, header.tables)) {
                return false;
            }
        } else if (code == jpeg_marker::kDri) {
            if (segmentSize < 6) return false;
            header.restartInterval = readU16(segment + 4, true);
        } else if (code == jpeg_marker::kJpg || code == jpeg_marker::kDac) {
            // Reserved and arithmetic-conditioning segments carry nothing for this process.
        } else if (isJpegFrameMarker(code)) {
            return false;
        } else if (code == jpeg_marker::kSos) {
            if (!haveFrame || !parseJpegScanHeader(segment, segmentSize, header.scan)) return false;
            if (!checkScan(header)) return false;
            header.entropyStart = at + segmentSize;
            return true;
        }
        at += segmentSize;
    }
}

}  // namespace velmora
