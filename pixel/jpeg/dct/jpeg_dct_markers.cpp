// Marker segment parsing for sequential DCT JPEG (ISO/IEC 10918-1, B.1 to B.2.4; JFIF APP0;
// Adobe APP14). Every length is checked against the data before a byte of the segment is read.
#include "pixel/jpeg/dct/jpeg_dct_markers.h"

#include <cstring>

#include "base/byte_order.h"

namespace velmora::dct {

const std::array<uint8_t, 80> kJpegNaturalOrder = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13,
    6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31,
    39, 46, 53, 60, 61, 54, 47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

namespace {

// B.2.2: frame header. segment points at the first byte after the length field.
bool readFrameHeader(const uint8_t* segment, uint32_t length, JpegStreamState& state) {
    if (state.haveFrame || length < 6) return false;  // one frame per image
    JpegFrameHeader& frame = state.frame;
    frame.precision = segment[0];
    frame.lines = static_cast<int>(readU16(segment + 1, true));
    frame.samplesPerLine = static_cast<int>(readU16(segment + 3, true));
    frame.componentCount = segment[5];
    if (frame.precision != 8 && frame.precision != 12) return false;
    // Zero lines would need a DNL segment after the first scan; not used in DICOM.
    if (frame.lines == 0 || frame.samplesPerLine == 0) return false;
    if (frame.componentCount < 1 || frame.componentCount > 4) return false;
    if (length != 6 + 3 * static_cast<uint32_t>(frame.componentCount)) return false;
    for (int i = 0; i < frame.componentCount; ++i) {
        const uint8_t* entry = segment + 6 + 3 * i;
        JpegFrameComponent& component = frame.components[static_cast<size_t>(i)];
        component.id = entry[0];
        component.horizontal = entry[1] >> 4;
        component.vertical = entry[1] & 0x0F;
        component.quantTable = entry[2];
        if (component.horizontal < 1 || component.horizontal > 4 || component.vertical < 1 ||
            component.vertical > 4 || component.quantTable > 3) {
            return false;
        }
        for (int j = 0; j < i; ++j) {
            if (frame.components[static_cast<size_t>(j)].id == component.id) return false;
        }
    }
    state.haveFrame = true;
    return true;
}

// B.2.4.1: quantisation tables, 8- or 16-bit entries in zig-zag order.
bool readQuantTables(const uint8_t* segment, uint32_t length, JpegStreamState& state) {
    uint32_t at = 0;
    while (at < length) {
        const int precision = segment[at] >> 4;
        const int slot = segment[at] & 0x0F;
        if (precision > 1 || slot > 3) return false;
        const uint32_t size = 1 + 64 * (precision + 1);
        if (size > length - at) return false;
        std::array<uint16_t, 64>& table = state.quantTables[static_cast<size_t>(slot)];
        for (int k = 0; k < 64; ++k) {
            const uint8_t* value = segment + at + 1 + k * (precision + 1);
            table[kJpegNaturalOrder[static_cast<size_t>(k)]] =
                static_cast<uint16_t>(precision == 0 ? value[0] : readU16(value, true));
        }
        state.quantDefined[static_cast<size_t>(slot)] = true;
        at += size;
    }
    return true;
}

// B.2.4.2: Huffman tables.
bool readHuffmanTables(const uint8_t* segment, uint32_t length, JpegStreamState& state) {
    uint32_t at = 0;
    while (at < length) {
        if (length - at < 17) return false;
        const int tableClass = segment[at] >> 4;
        const int slot = segment[at] & 0x0F;
        if (tableClass > 1 || slot > 3) return false;
        const uint8_t* counts = segment + at + 1;
        uint32_t total = 0;
        for (int i = 0; i < 16; ++i) total += counts[i];
        if (total > 256 || total > length - at - 17) return false;
        JpegHuffmanTable& table = tableClass == 0 ? state.dcTables[static_cast<size_t>(slot)]
                                                  : state.acTables[static_cast<size_t>(slot)];
        if (!buildJpegHuffmanTable(counts, segment + at + 17, table)) return false;
        at += 17 + total;
    }
    return true;
}

// B.2.3: scan header.
bool readScanHeader(const uint8_t* segment, uint32_t length, const JpegStreamState& state, JpegScanHeader& scan) {
    if (!state.haveFrame || length < 1) return false;
    scan = JpegScanHeader{};
    scan.componentCount = segment[0];
    if (scan.componentCount < 1 || scan.componentCount > 4) return false;
    if (length != 4 + 2 * static_cast<uint32_t>(scan.componentCount)) return false;
    int blocksPerUnit = 0;
    for (int i = 0; i < scan.componentCount; ++i) {
        const uint8_t* entry = segment + 1 + 2 * i;
        int index = -1;
        for (int j = 0; j < state.frame.componentCount; ++j) {
            if (state.frame.components[static_cast<size_t>(j)].id == entry[0]) index = j;
        }
        if (index < 0) return false;
        for (int j = 0; j < i; ++j) {
            if (scan.component[static_cast<size_t>(j)] == index) return false;
        }
        scan.component[static_cast<size_t>(i)] = index;
        scan.dcTable[static_cast<size_t>(i)] = entry[1] >> 4;
        scan.acTable[static_cast<size_t>(i)] = entry[1] & 0x0F;
        if (scan.dcTable[static_cast<size_t>(i)] > 3 || scan.acTable[static_cast<size_t>(i)] > 3) return false;
        const JpegFrameComponent& component = state.frame.components[static_cast<size_t>(index)];
        blocksPerUnit += component.horizontal * component.vertical;
    }
    // B.2.3: at most ten blocks in one minimum coded unit of an interleaved scan.
    if (scan.componentCount > 1 && blocksPerUnit > 10) return false;
    // Ss, Se, Ah and Al (the last three bytes) carry nothing for a sequential scan.
    return true;
}

}  // namespace

JpegSegmentResult readJpegSegments(const uint8_t* data, uint64_t count, uint64_t& position, JpegStreamState& state,
                                   JpegScanHeader& scan) {
    if (position == 0) {
        if (count < 2 || data[0] != 0xFF || data[1] != 0xD8) return JpegSegmentResult::failure;
        position = 2;
    }
    while (true) {
        // Find the next marker; bytes between segments and fill bytes (FF FF) are passed over.
        while (position < count && data[position] != 0xFF) ++position;
        while (position + 1 < count && data[position + 1] == 0xFF) ++position;
        if (position + 1 >= count) return JpegSegmentResult::end;
        const uint8_t marker = data[position + 1];
        position += 2;
        if (marker == 0xD9) return JpegSegmentResult::end;
        if (marker == 0x00 || marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) continue;
        if (position + 2 > count) return JpegSegmentResult::end;
        const uint32_t length = readU16(data + position, true);
        if (length < 2) return JpegSegmentResult::failure;
        if (length > count - position) return JpegSegmentResult::end;  // the stream is cut inside the segment
        const uint8_t* segment = data + position + 2;
        const uint32_t payload = length - 2;
        position += length;
        switch (marker) {
            case 0xC0:  // baseline
            case 0xC1:  // extended sequential, Huffman
                if (!readFrameHeader(segment, payload, state)) return JpegSegmentResult::failure;
                break;
            case 0xC4:
                if (!readHuffmanTables(segment, payload, state)) return JpegSegmentResult::failure;
                break;
            case 0xDB:
                if (!readQuantTables(segment, payload, state)) return JpegSegmentResult::failure;
                break;
            case 0xDD:
                if (payload < 2) return JpegSegmentResult::failure;
                state.restartInterval = static_cast<int>(readU16(segment, true));
                break;
            case 0xE0:
                if (payload >= 5 && std::memcmp(segment, "JFIF\0", 5) == 0) state.sawJfif = true;
                break;
            case 0xEE:
                if (payload >= 12 && std::memcmp(segment, "Adobe", 5) == 0) {
                    state.sawAdobe = true;
                    state.adobeTransform = segment[11];
                }
                break;
            case 0xDA:
                if (!readScanHeader(segment, payload, state, scan)) return JpegSegmentResult::failure;
                return JpegSegmentResult::scan;
            default:
                // Progressive, lossless, hierarchical and arithmetic-coded frames (and DAC, DHP,
                // EXP) belong to other processes.
                if (marker >= 0xC2 && marker <= 0xCF) return JpegSegmentResult::failure;
                if (marker == 0xDE || marker == 0xDF) return JpegSegmentResult::failure;
                break;  // APPn, COM, DNL and the rest carry nothing for the samples
        }
    }
}

uint64_t findJpegSegmentEnd(const uint8_t* data, uint64_t count, uint64_t position) {
    while (position + 1 < count) {
        if (data[position] == 0xFF) {
            const uint8_t next = data[position + 1];
            if (next != 0x00 && next != 0xFF && (next < 0xD0 || next > 0xD7)) return position;
        }
        ++position;
    }
    return count;
}

int jpegSequentialPrecision(const uint8_t* data, uint64_t count) {
    if (data == nullptr || count < 4 || data[0] != 0xFF || data[1] != 0xD8) return 0;
    uint64_t position = 2;
    while (position + 4 <= count) {
        if (data[position] != 0xFF) return 0;  // not at a marker: not a stream this reader knows
        const uint8_t marker = data[position + 1];
        if (marker == 0xFF) {
            ++position;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9) return 0;
        const uint64_t length = readU16(data + position + 2, true);
        if (marker == 0xC0 || marker == 0xC1) return position + 4 < count ? data[position + 4] : 0;
        if (length < 2) return 0;
        position += 2 + length;
    }
    return 0;
}

}  // namespace velmora::dct
