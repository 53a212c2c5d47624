// JPEG-LS (ISO/IEC 14495-1) decoder: the marker segments of one frame, its scans, the output.
#include "pixel/jpegls/jpegls_decoder.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/byte_order.h"
#include "base/checked_alloc.h"
#include "pixel/jpegls/jpegls_parameters.h"
#include "pixel/jpegls/jpegls_scan.h"

namespace velmora {
namespace {

using jpegls::CodingParameters;
using jpegls::FrameTarget;
using jpegls::PresetParameters;
using jpegls::ScanHeader;

constexpr uint8_t kSof55 = 0xF7;
constexpr uint8_t kLse = 0xF8;
constexpr uint8_t kSos = 0xDA;
constexpr uint8_t kEoi = 0xD9;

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

// The frame header (C.2.2). A segment too short for its fields fails.
bool readFrameHeader(const uint8_t* segment, uint64_t length, int32_t rows, int32_t columns,
                     int32_t samplesPerPixel, FrameState& frame) {
    if (length < 10) return false;
    const int32_t components = segment[9];
    const int32_t precision = segment[4];
    if (components < 1 || components > 4 || precision < 2 || precision > 16) return false;
    const int32_t height = static_cast<int32_t>(readU16(segment + 5, true));
    const int32_t width = static_cast<int32_t>(readU16(segment + 7, true));
    if (width != columns || height != rows || components != samplesPerPixel) return false;
    frame.haveFrame = true;
    frame.precision = precision;
    frame.components = components;
    return true;
}

// The scan header (C.2.3). Fills header and NEAR; false when the scan cannot be decoded.
bool readScanHeader(const uint8_t* segment, uint64_t length, FrameState& frame, ScanHeader& header,
                    int32_t& near) {
    if (!frame.haveFrame || length < 5) return false;
    const int32_t scanComponents = segment[4];
    const uint64_t tail = 5 + 2 * static_cast<uint64_t>(scanComponents);
    if (length < tail + 3) return false;
    near = segment[tail];
    const int32_t interleave = segment[tail + 1];
    if ((segment[tail + 2] & 0x0F) != 0) return false;  // point transform
    if (interleave > 2) return false;
    if (interleave == 0) {
        if (scanComponents != 1 || frame.nextComponent >= frame.components) return false;
        header = ScanHeader{0, frame.nextComponent, 1};
        ++frame.nextComponent;
    } else {
        if (scanComponents != frame.components || frame.components > 3) return false;
        header = ScanHeader{interleave, 0, frame.components};
        frame.nextComponent = frame.components;
    }
    return true;
}

bool decode(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows, int32_t columns,
            int32_t samplesPerPixel, std::vector<uint8_t>& output) {
    const int32_t bytesPerSample = bitsAllocated / 8;
    if (bytesPerSample < 1) return false;  // no cell to hold a sample
    if (data == nullptr || count < 4 || data[0] != 0xFF || data[1] != 0xD8 || count < 6) return false;

    FrameState frame;
    uint64_t position = 2;
    while (count - position >= 4) {
        if (data[position] != 0xFF || data[position + 1] == 0xFF) {
            ++position;
            continue;
        }
        const uint8_t marker = data[position + 1];
        if (marker == kEoi) return false;
        const uint64_t segmentEnd = position + 2 + readU16(data + position + 2, true);
        if (segmentEnd > count) return false;
        const uint8_t* segment = data + position;
        const uint64_t length = segmentEnd - position;  // from the FF on
        if (marker == kSof55) {
            if (!readFrameHeader(segment, length, rows, columns, samplesPerPixel, frame)) return false;
            uint64_t samples = 0;
            uint64_t bytes = 0;
            if (!multiplyChecked(static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns),
                                 static_cast<uint64_t>(samplesPerPixel), samples) ||
                !multiplyChecked(samples, static_cast<uint64_t>(bytesPerSample), bytes) ||
                !resizeChecked(output, bytes)) {
                return false;
            }
        } else if (marker == kLse) {
            if (length >= 5 && segment[4] == 1) {
                if (length < 15) return false;
                frame.presets = PresetParameters{static_cast<int32_t>(readU16(segment + 5, true)),
                                                 static_cast<int32_t>(readU16(segment + 7, true)),
                                                 static_cast<int32_t>(readU16(segment + 9, true)),
                                                 static_cast<int32_t>(readU16(segment + 11, true)),
                                                 static_cast<int32_t>(readU16(segment + 13, true))};
            }
        } else if (marker == kSos) {
            ScanHeader header;
            int32_t near = 0;
            if (!readScanHeader(segment, length, frame, header, near)) return false;
            const CodingParameters parameters = jpegls::makeCodingParameters(frame.precision, near, frame.presets);
            const FrameTarget target{output.data(), columns, rows, frame.components, bytesPerSample == 1};
            uint64_t readEnd = segmentEnd;
            if (!jpegls::decodeScan(data, count, segmentEnd, parameters, header, target, readEnd)) return false;
            if (frame.nextComponent >= frame.components) return true;
            // Not from the scan header's last byte: with the reader past it, an FF there and a
            // first data byte with its top bit set are no marker.
            position = findMarker(data, count, readEnd - 1);
            if (position >= count) return false;
            continue;
        }
        position = segmentEnd;
    }
    return false;
}

}  // namespace

bool decodeJpegLs(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows, int32_t columns,
                  int32_t samplesPerPixel, std::vector<uint8_t>& output) {
    try {
        if (decode(data, count, bitsAllocated, rows, columns, samplesPerPixel, output)) return true;
    } catch (...) {
        // Nothing in the decoder throws but allocation, which resizeChecked already contains.
    }
    output.clear();
    return false;
}

}  // namespace velmora
