#pragma once
// The marker segments of a JPEG stream, one after the other from SOI (ITU-T T.81 B.1.1; JPEG-LS,
// ITU-T T.87, has the same syntax), for every JPEG decoder. Bytes before a marker and fill bytes
// (FF FF, B.1.1.2) are passed over; a segment's length field is checked against the data before
// the segment is handed out; after an SOS segment the walk stands on the first byte of the
// entropy-coded data.
#include <cstdint>

#include "pixel/jpeg/jpeg_markers.h"

namespace velmora {

// The markers a walk takes to stand alone, without a length field (T.81 B.1.1.3 names TEM, RSTm,
// SOI and EOI; FF 00 is no marker and is passed over the same way). EOI stands alone in every
// set. The lossless decoder has always read a length field after a repeated SOI and the JPEG-LS
// decoder after everything but EOI: their sets keep damaged streams decoding as they did.
enum class JpegStandaloneMarkers { all, allButSoi, eoiOnly };

struct JpegSegment {
    uint8_t marker = 0;              // the byte after FF
    uint64_t position = 0;           // of the FF (the last one before the marker byte)
    uint64_t size = 0;               // from the FF on: 2 without a length field, else 2 + the field
    bool hasLength = false;
    const uint8_t* bytes = nullptr;  // the segment, from the FF on
    const uint8_t* body = nullptr;   // after the length field
    uint64_t bodySize = 0;           // size - 4; 0 when the length field is below 2
};

struct JpegSegmentWalk {
    const uint8_t* data = nullptr;
    uint64_t count = 0;
    uint64_t position = 0;  // where the search for the next marker starts
    JpegStandaloneMarkers standalone = JpegStandaloneMarkers::all;
};

// A walk of data from after its SOI; false when data does not begin with SOI.
[[nodiscard]] bool startJpegSegmentWalk(const uint8_t* data, uint64_t count, JpegStandaloneMarkers standalone,
                                        JpegSegmentWalk& walk);

// A walk from position on (after entropy-coded data, say).
[[nodiscard]] inline JpegSegmentWalk jpegSegmentWalkFrom(const uint8_t* data, uint64_t count, uint64_t position,
                                                         JpegStandaloneMarkers standalone) {
    return JpegSegmentWalk{data, count, position, standalone};
}

// The next marker and its segment; the walk moves past it. False when the data ends first: no
// marker in the rest, no room for its length field, or a length beyond the data. A length field
// below 2 is handed out as it is (size 2 or 3); the caller judges it.
[[nodiscard]] bool nextJpegSegment(JpegSegmentWalk& walk, JpegSegment& segment);

// The frame header of the stream's first frame (any SOFn) before its first scan, with the markers
// standing alone that T.81 names; false when there is none or it does not parse.
[[nodiscard]] bool findJpegFrameHeader(const uint8_t* data, uint64_t count, JpegFrameHeader& header);

}  // namespace velmora
