// The segment walk of JPEG streams (ITU-T T.81 B.1.1).
#include "pixel/jpeg/jpeg_segments.h"

#include "base/byte_order.h"

namespace velmora {
namespace {

// Decides whether nextJpegSegment reads a length field after a marker. The order of the tests
// matters: EOI is settled before eoiOnly rules out the rest, and SOI is left to the last line
// because only the full set includes it.
bool standsAlone(uint8_t marker, JpegStandaloneMarkers standalone) {
    if (marker == jpeg_marker::kEoi) return true;
    if (standalone == JpegStandaloneMarkers::eoiOnly) return false;
    if (marker == 0x00 || marker == jpeg_marker::kTem || isJpegRestartMarker(marker)) return true;
    return marker == jpeg_marker::kSoi && standalone == JpegStandaloneMarkers::all;
}

}  // namespace

bool startJpegSegmentWalk(const uint8_t* data, uint64_t count, JpegStandaloneMarkers standalone,
                          JpegSegmentWalk& walk) {
    if (data == nullptr || count < 2 || data[0] != 0xFF || data[1] != jpeg_marker::kSoi) return false;
    walk = JpegSegmentWalk{data, count, 2, standalone};
    return true;
}

bool nextJpegSegment(JpegSegmentWalk& walk, JpegSegment& segment) {
    const uint8_t* data = walk.data;
    const uint64_t count = walk.count;
    uint64_t at = walk.position;
    // jpegSegmentWalkFrom accepts any position, and one beyond the data would make count - at wrap
    // around.
    if (at > count) return false;
    // The marker is the last FF of a run and the byte after it.
    while (count - at >= 2 && (data[at] != 0xFF || data[at + 1] == 0xFF)) ++at;
    if (count - at < 2) return false;
    segment = JpegSegment{};
    segment.marker = data[at + 1];
    segment.position = at;
    segment.bytes = data + at;
    if (standsAlone(segment.marker, walk.standalone)) {
        segment.size = 2;
        walk.position = at + 2;
        return true;
    }
    if (count - at < 4) return false;
    // The length field counts its own two bytes but not the marker: a field of 17 gives size 19
    // and a body of 15 bytes.
    segment.size = 2 + uint64_t{readU16(data + at + 2, true)};
    if (segment.size > count - at) return false;
    segment.hasLength = true;
    segment.body = data + at + 4;
    segment.bodySize = segment.size >= 4 ? segment.size - 4 : 0;
    // Reached only once the segment fits the data, so a failed call leaves the position where it
    // was. Even a length field of 0 moves the walk on by two bytes, so a loop over segments ends.
    walk.position = at + segment.size;
    return true;
}

bool findJpegFrameHeader(const uint8_t* data, uint64_t count, JpegFrameHeader& header) {
    JpegSegmentWalk walk;
    if (!startJpegSegmentWalk(data, count, JpegStandaloneMarkers::all, walk)) return false;
    JpegSegment segment;
    while (nextJpegSegment(walk, segment)) {
        // Past SOS come entropy-coded bytes, not segments, so the search must not go on into them.
        if (segment.marker == jpeg_marker::kSos || segment.marker == jpeg_marker::kEoi) return false;
        if (isJpegFrameMarker(segment.marker)) return parseJpegFrameHeader(segment, header);
    }
    return false;
}

}  // namespace velmora
