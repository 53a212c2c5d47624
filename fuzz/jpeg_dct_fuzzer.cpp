// libFuzzer harness for the sequential DCT decoder: any byte string as a JPEG stream, decoded at
// the size its own frame header gives (so that the scan loop is reached), in 8- and 16-bit cells.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel/codec/builtin_codecs.h"
#include "pixel/jpeg/dct/jpeg_dct_markers.h"
#include "pixel/jpeg/jpeg_segments.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    velmora::JpegFrameHeader first;
    (void)velmora::findJpegFrameHeader(data, size, first);
    velmora::dct::JpegStreamState state;
    velmora::dct::JpegDctScan scan;
    uint64_t position = 0;
    if (velmora::dct::readJpegSegments(data, size, position, state, scan) != velmora::dct::JpegSegmentResult::scan) return 0;
    const velmora::JpegFrameHeader& frame = state.frame;
    // Large frames only cost time here; their size checks are the unit tests' business. A frame
    // far larger than the input could fill (a block takes at least two bits) is a damaged size
    // field whose scan is mostly missing: decoding it only repeats the output stage.
    const uint64_t samples = static_cast<uint64_t>(frame.lines) * static_cast<uint64_t>(frame.samplesPerLine) *
                             static_cast<uint64_t>(frame.componentCount);
    if (samples > (1u << 18) || samples > 4096 + 64 * static_cast<uint64_t>(size)) return 0;
    std::vector<uint8_t> output;
    for (int32_t bitsAllocated : {8, 16}) {
        const bool ok = velmora::decodeJpegDct(data, size, bitsAllocated, frame.lines, frame.samplesPerLine,
                                               frame.componentCount, output);
        const uint64_t expected = static_cast<uint64_t>(frame.lines) * static_cast<uint64_t>(frame.samplesPerLine) *
                                  static_cast<uint64_t>(frame.componentCount) * static_cast<uint64_t>(bitsAllocated / 8);
        if (ok && output.size() != expected) __builtin_trap();  // the contract's exact size
        if (!ok && !output.empty()) __builtin_trap();
    }
    return 0;
}
