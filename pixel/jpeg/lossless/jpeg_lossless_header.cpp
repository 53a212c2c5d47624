// The segments of a JPEG Lossless stream up to its first scan (ITU-T T.81, B.2 and Annex H).
#include "pixel/jpeg/lossless/jpeg_lossless_header.h"

#include "pixel/jpeg/jpeg_segments.h"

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

bool readFrame(const JpegSegment& segment, JpegFrameHeader& frame) {
    if (!parseJpegFrameHeader(segment, frame) || segment.size < jpegFrameHeaderSize(frame.componentCount)) {
        return false;
    }
    for (int32_t i = 0; i < frame.componentCount; ++i) {
        const JpegFrameComponent& component = frame.components[static_cast<size_t>(i)];
        if (component.horizontal != 1 || component.vertical != 1) return false;
    }
    return true;
}

}  // namespace

bool readJpegLosslessHeader(const uint8_t* data, uint64_t count, JpegLosslessHeader& header) {
    header = JpegLosslessHeader{};
    JpegSegmentWalk walk;
    if (count < 4 || !startJpegSegmentWalk(data, count, JpegStandaloneMarkers::allButSoi, walk)) return false;
    bool haveFrame = false;
    JpegSegment segment;
    while (nextJpegSegment(walk, segment)) {
        const uint8_t code = segment.marker;
        if (code == jpeg_marker::kEoi) return false;
        if (!segment.hasLength) continue;
        if (code == jpeg_marker::kSof3) {
            if (!readFrame(segment, header.frame)) return false;
            haveFrame = true;
        } else if (code == jpeg_marker::kDht) {
            // Bytes too few for another table after the definitions are passed over.
            if (!parseJpegHuffmanSegment(segment.body, segment.bodySize, header.tables)) return false;
        } else if (code == jpeg_marker::kDri) {
            if (!parseJpegRestartInterval(segment, header.restartInterval)) return false;
        } else if (code == jpeg_marker::kJpg || code == jpeg_marker::kDac) {
            // Reserved and arithmetic-conditioning segments carry nothing for this process.
        } else if (isJpegFrameMarker(code)) {
            return false;
        } else if (code == jpeg_marker::kSos) {
            if (!haveFrame || !parseJpegScanHeader(segment, header.scan)) return false;
            if (!checkScan(header)) return false;
            header.entropyStart = walk.position;
            return true;
        }
    }
    return false;
}

}  // namespace velmora
