// Sequential DCT JPEG decoder with Huffman coding (ISO/IEC 10918-1 processes 1, 2 and 4:
// SOF0 and SOF1, 8- and 12-bit samples), under the built-in codec contract. Marker segments are
// read in jpeg_dct_markers.cpp, scans decoded in jpeg_dct_scan.cpp, the output written in
// jpeg_dct_output.cpp.
#include "pixel/jpeg/dct/jpeg_dct_decoder.h"

#include <algorithm>

#include "base/checked_alloc.h"
#include "base/contained.h"
#include "pixel/jpeg/dct/jpeg_dct_markers.h"
#include "pixel/jpeg/dct/jpeg_dct_output.h"
#include "pixel/jpeg/dct/jpeg_dct_scan.h"

namespace velmora {
namespace {

using namespace dct;

// Everything that can be checked before allocating: the frame against the data set's
// attributes, the cell size against the precision, and sampling factors the output can
// expand by whole ratios.
bool frameFits(const JpegFrameHeader& frame, int32_t bitsAllocated, int32_t rows, int32_t columns,
               int32_t samplesPerPixel, uint64_t& outputBytes) {
    if (frame.lines != rows || frame.samplesPerLine != columns || frame.componentCount != samplesPerPixel) {
        return false;
    }
    const int32_t cellBytes = bitsAllocated / 8;
    if (cellBytes < 1 || cellBytes > 4) return false;
    if (frame.precision > 8 * cellBytes) return false;  // 12-bit samples do not fit one byte
    int maxHorizontal = 1;
    int maxVertical = 1;
    for (int i = 0; i < frame.componentCount; ++i) {
        maxHorizontal = std::max(maxHorizontal, frame.components[static_cast<size_t>(i)].horizontal);
        maxVertical = std::max(maxVertical, frame.components[static_cast<size_t>(i)].vertical);
    }
    for (int i = 0; i < frame.componentCount; ++i) {
        const JpegFrameComponent& component = frame.components[static_cast<size_t>(i)];
        if (maxHorizontal % component.horizontal != 0 || maxVertical % component.vertical != 0) return false;
    }
    uint64_t pixels = 0;
    uint64_t perPixel = 0;
    return multiplyChecked(static_cast<uint64_t>(rows), static_cast<uint64_t>(columns), pixels) &&
           multiplyChecked(static_cast<uint64_t>(samplesPerPixel), static_cast<uint64_t>(cellBytes), perPixel) &&
           multiplyChecked(pixels, perPixel, outputBytes);
}

bool decode(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows, int32_t columns,
            int32_t samplesPerPixel, std::vector<uint8_t>& output) {
    if (data == nullptr || count < 4) return false;
    JpegStreamState state;
    JpegDctScan scan;
    uint64_t position = 0;
    if (readJpegSegments(data, count, position, state, scan) != JpegSegmentResult::scan) return false;
    uint64_t outputBytes = 0;
    if (!frameFits(state.frame, bitsAllocated, rows, columns, samplesPerPixel, outputBytes)) return false;

    JpegDctImage image;
    if (!allocateJpegDctImage(state.frame, image)) return false;
    while (true) {
        uint64_t end = 0;
        if (!decodeJpegScan(data, count, position, state, scan, image, end)) return false;
        position = end;
        // A damaged segment after a scan ends the image; what was decoded stays.
        if (readJpegSegments(data, count, position, state, scan) != JpegSegmentResult::scan) break;
    }
    if (!reserveForWriting(output, outputBytes)) return false;
    writeJpegDctOutput(image, state, bitsAllocated / 8, output);
    growForWriting(output, static_cast<size_t>(outputBytes));
    return true;
}

}  // namespace

bool decodeJpegDct(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows, int32_t columns,
                   int32_t samplesPerPixel, std::vector<uint8_t>& output) {
    return decodeContained(output,
                           [&] { return decode(data, count, bitsAllocated, rows, columns, samplesPerPixel, output); });
}

}  // namespace velmora
