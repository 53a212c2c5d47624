// What the sequential DCT decoder accepts of the marker segments (ISO/IEC 10918-1, B.1 to B.2.4;
// JFIF APP0; Adobe APP14). The JPEG toolkit checks every length against the data before a byte
// of a segment is read.
#include "pixel/jpeg/dct/jpeg_dct_markers.h"

#include <cstring>

#include "pixel/jpeg/jpeg_segments.h"

namespace velmora::dct {
namespace {

// B.2.2: frame header, of exactly the size its components take.
bool readFrameHeader(const JpegSegment& segment, JpegStreamState& state) {
    if (state.haveFrame) return false;  // one frame per image
    JpegFrameHeader& frame = state.frame;
    if (!parseJpegFrameHeader(segment, frame)) return false;
    if (segment.size != jpegFrameHeaderSize(frame.componentCount)) return false;
    if (frame.precision != 8 && frame.precision != 12) return false;
    // Zero lines would need a DNL segment after the first scan; not used in DICOM.
    if (frame.lines == 0 || frame.samplesPerLine == 0) return false;
    for (int i = 0; i < frame.componentCount; ++i) {
        const JpegFrameComponent& component = frame.components[static_cast<size_t>(i)];
        if (component.horizontal < 1 || component.horizontal > 4 || component.vertical < 1 ||
            component.vertical > 4 || component.quantisationTable > 3) {
            return false;
        }
        for (int j = 0; j < i; ++j) {
            if (frame.components[static_cast<size_t>(j)].identifier == component.identifier) return false;
        }
    }
    state.haveFrame = true;
    return true;
}

// B.2.4.2: Huffman tables, classes DC and AC only, filling the segment exactly.
bool readHuffmanTables(const JpegSegment& segment, JpegStreamState& state) {
    JpegHuffmanSegmentRest rest;
    return parseJpegHuffmanSegment(segment.body, segment.bodySize, state.huffman, rest) && rest.bytesLeft == 0 &&
           !rest.classAbove1;
}

// B.2.3: scan header, of exactly the size its components take.
bool readScanHeader(const JpegSegment& segment, const JpegStreamState& state, JpegDctScan& scan) {
    scan = JpegDctScan{};
    if (!state.haveFrame || !parseJpegScanHeader(segment, scan.header)) return false;
    const JpegScanHeader& header = scan.header;
    if (segment.size != jpegScanHeaderSize(header.componentCount)) return false;
    int blocksPerUnit = 0;
    for (int i = 0; i < header.componentCount; ++i) {
        const JpegScanComponent& entry = header.components[static_cast<size_t>(i)];
        int index = -1;
        for (int j = 0; j < state.frame.componentCount; ++j) {
            if (state.frame.components[static_cast<size_t>(j)].identifier == entry.selector) index = j;
        }
        if (index < 0) return false;
        for (int j = 0; j < i; ++j) {
            if (scan.frameComponent[static_cast<size_t>(j)] == index) return false;
        }
        scan.frameComponent[static_cast<size_t>(i)] = index;
        if (entry.dcTable > 3 || entry.acTable > 3) return false;
        const JpegFrameComponent& component = state.frame.components[static_cast<size_t>(index)];
        blocksPerUnit += component.horizontal * component.vertical;
    }
    // B.2.3: at most ten blocks in one minimum coded unit of an interleaved scan.
    if (header.componentCount > 1 && blocksPerUnit > 10) return false;
    // Ss, Se, Ah and Al carry nothing for a sequential scan.
    return true;
}

}  // namespace

JpegSegmentResult readJpegSegments(const uint8_t* data, uint64_t count, uint64_t& position, JpegStreamState& state,
                                   JpegDctScan& scan) {
    JpegSegmentWalk walk = jpegSegmentWalkFrom(data, count, position, JpegStandaloneMarkers::all);
    if (position == 0 && !startJpegSegmentWalk(data, count, JpegStandaloneMarkers::all, walk)) {
        return JpegSegmentResult::failure;
    }
    JpegSegment segment;
    while (nextJpegSegment(walk, segment)) {
        position = walk.position;
        const uint8_t marker = segment.marker;
        if (marker == jpeg_marker::kEoi) return JpegSegmentResult::end;
        if (!segment.hasLength) continue;
        if (segment.size < 4) return JpegSegmentResult::failure;  // a length field below 2
        switch (marker) {
            case jpeg_marker::kSof0:  // baseline
            case jpeg_marker::kSof1:  // extended sequential, Huffman
                if (!readFrameHeader(segment, state)) return JpegSegmentResult::failure;
                break;
            case jpeg_marker::kDht:
                if (!readHuffmanTables(segment, state)) return JpegSegmentResult::failure;
                break;
            case jpeg_marker::kDqt:
                if (!parseJpegQuantisationSegment(segment.body, segment.bodySize, state.quantisation)) {
                    return JpegSegmentResult::failure;
                }
                break;
            case jpeg_marker::kDri: {
                uint32_t interval = 0;
                if (!parseJpegRestartInterval(segment, interval)) return JpegSegmentResult::failure;
                state.restartInterval = static_cast<int>(interval);
                break;
            }
            case jpeg_marker::kApp0:
                if (segment.bodySize >= 5 && std::memcmp(segment.body, "JFIF\0", 5) == 0) state.sawJfif = true;
                break;
            case jpeg_marker::kApp14:
                if (segment.bodySize >= 12 && std::memcmp(segment.body, "Adobe", 5) == 0) {
                    state.sawAdobe = true;
                    state.adobeTransform = segment.body[11];
                }
                break;
            case jpeg_marker::kSos:
                if (!readScanHeader(segment, state, scan)) return JpegSegmentResult::failure;
                return JpegSegmentResult::scan;
            default:
                // Progressive, lossless, hierarchical and arithmetic-coded frames (and DAC, DHP,
                // EXP) belong to other processes.
                if (marker >= 0xC2 && marker <= jpeg_marker::kSof15) return JpegSegmentResult::failure;
                if (marker == 0xDE || marker == 0xDF) return JpegSegmentResult::failure;
                break;  // APPn, COM, DNL and the rest carry nothing for the samples
        }
    }
    return JpegSegmentResult::end;
}

uint64_t findJpegSegmentEnd(const uint8_t* data, uint64_t count, uint64_t position) {
    while (position + 1 < count) {
        if (data[position] == 0xFF) {
            const uint8_t next = data[position + 1];
            if (next != 0x00 && next != 0xFF && !isJpegRestartMarker(next)) return position;
        }
        ++position;
    }
    return count;
}

}  // namespace velmora::dct
