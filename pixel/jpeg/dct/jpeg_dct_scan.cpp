// Sequential DCT scan decoding (ISO/IEC 10918-1, F.2): Huffman-coded DC differences and AC
// run/size pairs per block, dequantisation, the inverse DCT into the component planes, and the
// restart intervals of B.2.4.4 / F.2.2.5.
#include "pixel/jpeg/dct/jpeg_dct_scan.h"

#include <algorithm>
#include <cstring>

#include "base/checked_alloc.h"
#include "pixel/jpeg/dct/jpeg_idct.h"
#include "pixel/jpeg/jpeg_bit_reader.h"

namespace velmora::dct {
namespace {

int ceilDiv(int64_t a, int64_t b) { return static_cast<int>((a + b - 1) / b); }

// An AC code and its magnitude bits decoded in one look-up when together they fit in the first
// kFastAcBits bits (F.2.2.2 with EXTEND): value << 16 | run << 8 | bits used; 0 when they do not.
constexpr int kFastAcBits = 9;
using FastAcTable = std::array<int32_t, size_t{1} << kFastAcBits>;

void buildFastAcTable(const JpegHuffmanTable& table, FastAcTable& fast) {
    for (uint32_t bits = 0; bits < fast.size(); ++bits) {
        fast[bits] = 0;
        const uint16_t entry = table.lookup[bits << (kJpegHuffmanLookupBits - kFastAcBits)];
        const int length = entry >> 8;
        const int run = (entry >> 4) & 0x0F;
        const int size = entry & 0x0F;
        if (length == 0 || size == 0 || length + size > kFastAcBits) continue;
        const uint32_t magnitude = (bits >> (kFastAcBits - length - size)) & ((1u << size) - 1);
        const int32_t value = jpegExtend(static_cast<int32_t>(magnitude), size);
        fast[bits] = static_cast<int32_t>(static_cast<uint32_t>(value) << 16 | static_cast<uint32_t>(run) << 8 |
                                          static_cast<uint32_t>(length + size));
    }
}

// One Huffman symbol (F.2.2.3), or -1 when no code of up to 16 bits matches.
inline int decodeSymbol(JpegBitReader& reader, const JpegHuffmanTable& table) {
    if (reader.bitCount < 16) refillJpegBits(reader);
    int32_t symbol = 0;
    return decodeJpegHuffman(reader, table, symbol) ? symbol : -1;
}

struct ScanComponent {
    const JpegHuffmanTable* dc = nullptr;
    const JpegHuffmanTable* ac = nullptr;
    const FastAcTable* fastAc = nullptr;
    const uint16_t* quant = nullptr;
    JpegComponentPlane* plane = nullptr;
    int horizontal = 1;  // blocks per unit across and down (1 x 1 in a one-component scan)
    int vertical = 1;
    int32_t predictor = 0;
};

// One block (F.2.2.1, F.2.2.2). The dequantised coefficients go into block (natural order,
// all zero on entry); acSeen tells whether any AC term was coded. False for damaged data.
inline bool decodeBlock(JpegBitReader& reader, ScanComponent& component, int32_t* block, bool& acSeen) {
    const int category = decodeSymbol(reader, *component.dc);
    if (category < 0 || category > 15) return false;
    if (category != 0) {
        component.predictor += jpegExtend(static_cast<int32_t>(readJpegBits(reader, category)), category);
    }
    // Coefficients are 16-bit quantities; the running predictor is not.
    block[0] = static_cast<int16_t>(component.predictor) * static_cast<int32_t>(component.quant[0]);
    acSeen = false;
    const JpegHuffmanTable& ac = *component.ac;
    const FastAcTable& fastAc = *component.fastAc;
    for (int k = 1; k < 64; ++k) {
        // 32 bits cover the longest code with its magnitude bits.
        if (reader.bitCount < 32) refillJpegBits(reader);
        const int32_t fast = fastAc[static_cast<size_t>(peekJpegBits(reader, kFastAcBits))];
        if (fast != 0) {
            const int used = fast & 0xFF;
            reader.buffer <<= used;
            reader.bitCount -= used;
            k += (fast >> 8) & 0xFF;
            const int natural = kJpegNaturalOrder[static_cast<size_t>(k)];
            block[natural] = (fast >> 16) * static_cast<int32_t>(component.quant[natural]);
            acSeen = true;
            continue;
        }
        const int symbol = decodeSymbol(reader, ac);
        if (symbol < 0) return false;
        const int run = symbol >> 4;
        const int size = symbol & 0x0F;
        if (size == 0) {
            if (run != 15) break;  // end of block
            k += 15;               // sixteen zeros
            continue;
        }
        k += run;
        // A run past the end lands on the last coefficient (kJpegNaturalOrder has room for it).
        const int natural = kJpegNaturalOrder[static_cast<size_t>(k)];
        const int32_t value = jpegExtend(static_cast<int32_t>(readJpegBits(reader, size)), size);
        block[natural] = value * static_cast<int32_t>(component.quant[natural]);
        acSeen = true;
    }
    return true;
}

// Writes the block's samples at (column, row) of the plane and clears the block.
inline void emitBlock(int32_t* block, bool acSeen, int precision, JpegComponentPlane& plane, int column, int row) {
    uint16_t* out = plane.samples.data() + static_cast<size_t>(row) * static_cast<size_t>(plane.width) +
                    static_cast<size_t>(column);
    if (!acSeen) {
        const uint16_t value = jpegInverseDctFlat(block[0], precision);
        for (int r = 0; r < 8; ++r) {
            uint16_t* line = out + static_cast<ptrdiff_t>(r) * plane.width;
            for (int c = 0; c < 8; ++c) line[c] = value;
        }
        block[0] = 0;
        return;
    }
    jpegInverseDct(block, out, plane.width, precision);
    std::memset(block, 0, 64 * sizeof(int32_t));
}

// Looks for the restart marker RST(expected) at or after position, passing over stuffed bytes
// and fill; returns the position after it, or 0 when another marker or the end comes first.
uint64_t findRestartMarker(const uint8_t* data, uint64_t count, uint64_t position, int expected) {
    while (position + 1 < count) {
        if (data[position] == 0xFF) {
            const uint8_t next = data[position + 1];
            if (next >= 0xD0 && next <= 0xD7) return next == 0xD0 + expected ? position + 2 : 0;
            if (next != 0x00 && next != 0xFF) return 0;
        }
        ++position;
    }
    return 0;
}

}  // namespace

bool allocateJpegDctImage(const JpegFrameHeader& frame, JpegDctImage& image) {
    image = JpegDctImage{};
    image.precision = frame.precision;
    for (int i = 0; i < frame.componentCount; ++i) {
        const JpegFrameComponent& component = frame.components[static_cast<size_t>(i)];
        if (component.horizontal > image.maxHorizontal) image.maxHorizontal = component.horizontal;
        if (component.vertical > image.maxVertical) image.maxVertical = component.vertical;
    }
    image.unitsPerRow = ceilDiv(frame.samplesPerLine, 8 * image.maxHorizontal);
    image.unitRows = ceilDiv(frame.lines, 8 * image.maxVertical);
    const uint16_t centre = static_cast<uint16_t>(1u << (frame.precision - 1));
    for (int i = 0; i < frame.componentCount; ++i) {
        const JpegFrameComponent& component = frame.components[static_cast<size_t>(i)];
        JpegComponentPlane& plane = image.planes[static_cast<size_t>(i)];
        plane.width = image.unitsPerRow * component.horizontal * 8;
        plane.height = image.unitRows * component.vertical * 8;
        plane.usedWidth = ceilDiv(int64_t{frame.samplesPerLine} * component.horizontal, image.maxHorizontal);
        plane.usedHeight = ceilDiv(int64_t{frame.lines} * component.vertical, image.maxVertical);
        uint64_t size = 0;
        if (!multiplyChecked(static_cast<uint64_t>(plane.width), static_cast<uint64_t>(plane.height), size)) {
            return false;
        }
        if (!assignChecked(plane.samples, size, centre)) return false;
    }
    return true;
}

bool decodeJpegScan(const uint8_t* data, uint64_t count, uint64_t position, const JpegStreamState& state,
                    const JpegDctScan& scan, JpegDctImage& image, uint64_t& end) {
    const int componentCount = scan.header.componentCount;
    std::array<ScanComponent, 4> components{};
    std::array<FastAcTable, 4> fastAc;
    std::array<bool, 4> fastAcBuilt{};
    for (int i = 0; i < componentCount; ++i) {
        const int index = scan.frameComponent[static_cast<size_t>(i)];
        const JpegScanComponent& entry = scan.header.components[static_cast<size_t>(i)];
        const JpegFrameComponent& frameComponent = state.frame.components[static_cast<size_t>(index)];
        ScanComponent& component = components[static_cast<size_t>(i)];
        component.dc = &state.huffman.dc[entry.dcTable];
        component.ac = &state.huffman.ac[entry.acTable];
        if (!component.dc->defined || !component.ac->defined) return false;
        const size_t quantisation = static_cast<size_t>(frameComponent.quantisationTable);
        if (!state.quantisation.defined[quantisation]) return false;
        component.quant = state.quantisation.values[quantisation].data();
        if (!fastAcBuilt[entry.acTable]) buildFastAcTable(*component.ac, fastAc[entry.acTable]);
        fastAcBuilt[entry.acTable] = true;
        component.fastAc = &fastAc[entry.acTable];
        component.plane = &image.planes[static_cast<size_t>(index)];
        // A one-component scan codes the component's own blocks one by one (A.2.2).
        component.horizontal = componentCount == 1 ? 1 : frameComponent.horizontal;
        component.vertical = componentCount == 1 ? 1 : frameComponent.vertical;
    }
    int unitsPerRow = image.unitsPerRow;
    int unitRows = image.unitRows;
    if (componentCount == 1) {
        const JpegComponentPlane& plane = *components[0].plane;
        unitsPerRow = ceilDiv(plane.usedWidth, 8);
        unitRows = ceilDiv(plane.usedHeight, 8);
    }
    const int64_t interval = state.restartInterval;

    JpegBitReader reader = makeJpegBitReader(data, count, position);
    alignas(32) int32_t block[64] = {};
    bool damaged = false;
    int64_t unit = 0;
    for (int unitRow = 0; unitRow < unitRows; ++unitRow) {
        for (int unitColumn = 0; unitColumn < unitsPerRow; ++unitColumn, ++unit) {
            if (interval > 0 && unit > 0 && unit % interval == 0) {
                const int expected = static_cast<int>((unit / interval - 1) & 7);
                const uint64_t next = findRestartMarker(data, count, reader.position, expected);
                if (next == 0) {
                    end = findJpegSegmentEnd(data, count, reader.position);
                    return true;  // the rest of the scan stays at the zero level
                }
                reader = makeJpegBitReader(data, count, next);
                for (ScanComponent& component : components) component.predictor = 0;
                damaged = false;
            }
            if (damaged) continue;
            for (int i = 0; i < componentCount && !damaged; ++i) {
                ScanComponent& component = components[static_cast<size_t>(i)];
                for (int v = 0; v < component.vertical && !damaged; ++v) {
                    for (int h = 0; h < component.horizontal; ++h) {
                        bool acSeen = false;
                        if (!decodeBlock(reader, component, block, acSeen)) {
                            std::memset(block, 0, sizeof block);
                            damaged = true;
                            break;
                        }
                        const int column = (unitColumn * component.horizontal + h) * 8;
                        const int row = (unitRow * component.vertical + v) * 8;
                        emitBlock(block, acSeen, image.precision, *component.plane, column, row);
                    }
                }
            }
            if (jpegBitsOverrun(reader)) damaged = true;
            if (damaged && interval == 0) {
                end = findJpegSegmentEnd(data, count, reader.position);
                return true;
            }
        }
    }
    end = findJpegSegmentEnd(data, count, reader.position);
    return true;
}

}  // namespace velmora::dct
