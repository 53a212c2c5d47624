// JPEG-LS (ISO/IEC 14495-1) decoder: the marker segments of one frame, its scans, the output.
#include "pixel/jpegls/jpegls_decoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_order.h"
#include "base/checked_alloc.h"
#include "base/contained.h"
#include "pixel/jpeg/jpeg_markers.h"
#include "pixel/jpeg/jpeg_segments.h"
#include "pixel/jpegls/jpegls_parameters.h"
#include "pixel/jpegls/jpegls_scan.h"

namespace velmora {
namespace {

using jpegls::CodingParameters;
using jpegls::FrameTarget;
using jpegls::PresetParameters;
using jpegls::ScanHeader;

struct FrameState {
    bool haveFrame = false;
    int32_t precision = 0;
    int32_t components = 0;       // Nf
    int32_t nextComponent = 0;    // the component the next mode-0 scan decodes
    PresetParameters presets;
};

// After a mode-0 scan: the first FF followed by a byte with its top bit set, from the byte before
// the reader's position on. The bit reader never passes such a pair, so this is the marker where
// it stopped or the first one after the bytes it read. Returns count when there is none.
uint64_t findMarker(const uint8_t* data, uint64_t count, uint64_t from) {
    for (uint64_t i = from; i + 1 < count; ++i) {
        if (data[i] == 0xFF && (data[i + 1] & 0x80) != 0) return i;
    }
    return count;
}

// The frame header (C.2.2), laid out as T.81's. A segment too short for its fields fails.
bool readFrameHeader(const JpegSegment& segment, int32_t rows, int32_t columns, int32_t samplesPerPixel,
                     FrameState& frame) {
    JpegFrameHeader header;
    if (!parseJpegFrameHeader(segment, header)) return false;
    if (header.precision < 2 || header.precision > 16) return false;
    if (header.samplesPerLine != columns || header.lines != rows || header.componentCount != samplesPerPixel) {
        return false;
    }
    frame.haveFrame = true;
    frame.precision = header.precision;
    frame.components = header.componentCount;
    return true;
}

// The scan header (C.2.3): Ss carries NEAR, Se the interleave mode. Fills header and NEAR; false
// when the scan cannot be decoded.
bool readScanHeader(const JpegSegment& segment, FrameState& frame, ScanHeader& header, int32_t& near) {
    JpegScanHeader scan;
    if (!frame.haveFrame || !parseJpegScanHeader(segment, scan)) return false;
    near = scan.spectralStart;
    const int32_t interleave = scan.spectralEnd;
    if (scan.approximationLow != 0) return false;  // point transform
    if (interleave > 2) return false;
    if (interleave == 0) {
        if (scan.componentCount != 1 || frame.nextComponent >= frame.components) return false;
        header = ScanHeader{0, frame.nextComponent, 1};
        ++frame.nextComponent;
    } else {
        if (scan.componentCount != frame.components || frame.components > 3) return false;
        header = ScanHeader{interleave, 0, frame.components};
        frame.nextComponent = frame.components;
    }
    return true;
}

bool decode(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows, int32_t columns,
            int32_t samplesPerPixel, std::vector<uint8_t>& output) {
    const int32_t bytesPerSample = bitsAllocated / 8;
    if (bytesPerSample < 1) return false;  // no cell to hold a sample
    JpegSegmentWalk walk;
    if (count < 4 || !startJpegSegmentWalk(data, count, JpegStandaloneMarkers::eoiOnly, walk)) return false;

    FrameState frame;
    uint64_t frameBytes = 0;
    JpegSegment segment;
    while (nextJpegSegment(walk, segment)) {
        const uint8_t marker = segment.marker;
        if (marker == jpeg_marker::kEoi) return false;
        if (marker == jpeg_marker::kSof55) {
            if (!readFrameHeader(segment, rows, columns, samplesPerPixel, frame)) return false;
            uint64_t samples = 0;
            uint64_t bytes = 0;
            if (!multiplyChecked(static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns),
                                 static_cast<uint64_t>(samplesPerPixel), samples) ||
                !multiplyChecked(samples, static_cast<uint64_t>(bytesPerSample), bytes) ||
                !reserveForWriting(output, bytes)) {
                return false;
            }
            frameBytes = bytes;
        } else if (marker == jpeg_marker::kLse) {
            const uint8_t* lse = segment.bytes;
            if (segment.size >= 5 && lse[4] == 1) {
                if (segment.size < 15) return false;
                frame.presets = PresetParameters{static_cast<int32_t>(readU16(lse + 5, true)),
                                                 static_cast<int32_t>(readU16(lse + 7, true)),
                                                 static_cast<int32_t>(readU16(lse + 9, true)),
                                                 static_cast<int32_t>(readU16(lse + 11, true)),
                                                 static_cast<int32_t>(readU16(lse + 13, true))};
            }
        } else if (marker == jpeg_marker::kSos) {
            ScanHeader header;
            int32_t near = 0;
            if (!readScanHeader(segment, frame, header, near)) return false;
            const CodingParameters parameters = jpegls::makeCodingParameters(frame.precision, near, frame.presets);
            const FrameTarget target{&output, columns, rows, frame.components, bytesPerSample == 1};
            const uint64_t scanStart = walk.position;
            uint64_t readEnd = scanStart;
            if (!jpegls::decodeScan(data, count, scanStart, parameters, header, target, readEnd)) return false;
            if (frame.nextComponent >= frame.components) {
                growForWriting(output, static_cast<size_t>(frameBytes));  // cells wider than two bytes: zeros above
                return true;
            }
            // Not from the scan header's last byte: with the reader past it, an FF there and a
            // first data byte with its top bit set are no marker.
            const uint64_t next = findMarker(data, count, readEnd - 1);
            if (next >= count) return false;
            walk.position = next;
        }
    }
    return false;
}

}  // namespace

bool decodeJpegLs(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows, int32_t columns,
                  int32_t samplesPerPixel, std::vector<uint8_t>& output) {
    return decodeContained(output,
                           [&] { return decode(data, count, bitsAllocated, rows, columns, samplesPerPixel, output); });
}

}  // namespace velmora
