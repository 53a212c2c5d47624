// Colour frames: three-sample RGB and YBR_FULL (DICOM PS3.3 C.7.6.3.1.2) of 8, 16 and 32 bits
// per sample, and palette colour through lookup tables (C.7.6.3.1.5/6, C.7.9.2).
#include "pixel/colour_models.h"

#include <vector>

#include "dicom/byte_order.h"
#include "pixel/frame_alloc.h"
#include "pixel/palette_tables.h"

namespace velmora {
namespace {

// ITU-R BT.601 full-range YCbCr to RGB (DICOM PS3.3 C.7.6.3.1.2, YBR_FULL), rounded and limited.
uint8_t ybrChannel(double value) noexcept {
    if (!(value > 0.0)) return 0;
    if (value > 255.0) value = 255.0;
    return static_cast<uint8_t>(value);
}

}  // namespace

void threeSampleColour(const ImageDescription& description, const uint8_t* data, uint64_t pixelCount,
                       bool planar, uint8_t* rgb) noexcept {
    const bool ybrFull = description.photometricInterpretation == "YBR_FULL";
    for (uint64_t i = 0; i < pixelCount; ++i) {
        uint8_t c0, c1, c2;
        if (planar) {
            c0 = data[i];
            c1 = data[pixelCount + i];
            c2 = data[2 * pixelCount + i];
        } else {
            c0 = data[3 * i];
            c1 = data[3 * i + 1];
            c2 = data[3 * i + 2];
        }
        uint8_t* out = rgb + 3 * i;
        if (ybrFull) {
            const double y = c0;
            const double cb = c1;
            const double cr = c2;
            out[0] = ybrChannel(y + 1.402 * (cr - 128.0) + 0.5);
            out[1] = ybrChannel(y - 0.344136 * (cb - 128.0) - 0.714136 * (cr - 128.0) + 0.5);
            out[2] = ybrChannel(y + 1.772 * (cb - 128.0) + 0.5);
        } else {
            out[0] = c0;
            out[1] = c1;
            out[2] = c2;
        }
    }
}

namespace {

// Stored samples of 16- or 32-bit colour cells mapped linearly from 0 .. 2^rangeBits - 1 onto
// 0 .. 255, rounded; values beyond the range give 255.
struct DeepRange {
    int32_t rangeBits = 16;
    uint64_t maximum = 65535;
};

DeepRange deepRange(const ImageDescription& description, int32_t cellBits) noexcept {
    DeepRange range;
    range.rangeBits = description.bitsStored >= 1 && description.bitsStored <= cellBits ? description.bitsStored
                                                                                         : cellBits;
    range.maximum = (uint64_t{1} << range.rangeBits) - 1;
    return range;
}

// floor(v x 255 / maximum + 1/2): the double quotient of two exact integers is correctly rounded
// and never within 2^-33 of a half, so this equals the integer rounding.
inline uint8_t mapDeep(uint32_t value, uint64_t maximum, double maximumValue) noexcept {
    if (value >= maximum) return 255;
    return static_cast<uint8_t>(static_cast<double>(value) * 255.0 / maximumValue + 0.5);
}

template <int CellBytes, bool BigEndian>
inline uint32_t readCell(const uint8_t* data, uint64_t index) noexcept {
    if constexpr (CellBytes == 2) return readU16(data + 2 * index, BigEndian);
    return readU32(data + 4 * index, BigEndian);
}

// RGB: each sample mapped on its own. 2-byte cells go through a table of every cell value.
template <int CellBytes, bool BigEndian>
void deepRgb(const uint8_t* data, uint64_t pixelCount, bool planar, DeepRange range, const uint8_t* table,
             uint8_t* rgb, uint32_t* stored) noexcept {
    const double maximumValue = static_cast<double>(range.maximum);
    auto map = [&](uint32_t v) noexcept {
        if constexpr (CellBytes == 2) return table[v];
        return mapDeep(v, range.maximum, maximumValue);
    };
    if (!planar) {
        const uint64_t count = 3 * pixelCount;
        for (uint64_t k = 0; k < count; ++k) {
            const uint32_t v = readCell<CellBytes, BigEndian>(data, k);
            stored[k] = v;
            rgb[k] = map(v);
        }
        return;
    }
    for (uint64_t c = 0; c < 3; ++c) {
        const uint64_t plane = c * pixelCount;
        for (uint64_t i = 0; i < pixelCount; ++i) {
            const uint32_t v = readCell<CellBytes, BigEndian>(data, plane + i);
            stored[3 * i + c] = v;
            rgb[3 * i + c] = map(v);
        }
    }
}

// YBR_FULL at full precision: the 8-bit equations with the chroma offset 2^(rangeBits - 1),
// then the result scaled onto 0 .. 255 as RGB samples are.
template <int CellBytes, bool BigEndian>
void deepYbrFull(const uint8_t* data, uint64_t pixelCount, bool planar, DeepRange range, uint8_t* rgb,
                 uint32_t* stored) noexcept {
    const double half = static_cast<double>(uint64_t{1} << (range.rangeBits - 1));
    const double scale = 255.0 / static_cast<double>(range.maximum);
    for (uint64_t i = 0; i < pixelCount; ++i) {
        uint32_t c[3];
        for (uint64_t k = 0; k < 3; ++k) {
            c[k] = readCell<CellBytes, BigEndian>(data, planar ? k * pixelCount + i : 3 * i + k);
            stored[3 * i + k] = c[k];
        }
        const double y = c[0];
        const double cb = static_cast<double>(c[1]) - half;
        const double cr = static_cast<double>(c[2]) - half;
        uint8_t* out = rgb + 3 * i;
        out[0] = ybrChannel((y + 1.402 * cr) * scale + 0.5);
        out[1] = ybrChannel((y - 0.344136 * cb - 0.714136 * cr) * scale + 0.5);
        out[2] = ybrChannel((y + 1.772 * cb) * scale + 0.5);
    }
}

template <int CellBytes, bool BigEndian>
void deepColourOf(const ImageDescription& description, const uint8_t* data, uint64_t pixelCount, bool planar,
                  DeepRange range, const uint8_t* table, uint8_t* rgb, uint32_t* stored) noexcept {
    if (description.photometricInterpretation == "YBR_FULL") {
        deepYbrFull<CellBytes, BigEndian>(data, pixelCount, planar, range, rgb, stored);
    } else {
        deepRgb<CellBytes, BigEndian>(data, pixelCount, planar, range, table, rgb, stored);
    }
}

}  // namespace

bool deepThreeSampleColour(const ImageDescription& description, const uint8_t* data, bool bigEndian,
                           uint64_t pixelCount, bool planar, FrameBuffer& frame) {
    const int32_t cellBytes = sampleCellBytes(description.bitsAllocated);
    if (cellBytes != 2 && cellBytes != 4) return false;
    const DeepRange range = deepRange(description, cellBytes * 8);
    std::vector<uint8_t> table;
    if (cellBytes == 2) {
        if (!resizeChecked(table, 65536)) return false;
        for (uint32_t v = 0; v < 65536; ++v) {
            table[v] = static_cast<uint8_t>(v >= range.maximum ? 255 : (uint64_t{v} * 510 + range.maximum) /
                                                                            (2 * range.maximum));
        }
    }
    if (!resizeChecked(frame.rgb, pixelCount * 3) || !resizeChecked(frame.storedColour, pixelCount * 3)) {
        frame.rgb.clear();
        return false;
    }
    frame.isColour = true;
    uint8_t* rgb = frame.rgb.data();
    uint32_t* stored = frame.storedColour.data();
    if (cellBytes == 2) {
        if (bigEndian) {
            deepColourOf<2, true>(description, data, pixelCount, planar, range, table.data(), rgb, stored);
        } else {
            deepColourOf<2, false>(description, data, pixelCount, planar, range, table.data(), rgb, stored);
        }
    } else if (bigEndian) {
        deepColourOf<4, true>(description, data, pixelCount, planar, range, nullptr, rgb, stored);
    } else {
        deepColourOf<4, false>(description, data, pixelCount, planar, range, nullptr, rgb, stored);
    }
    return true;
}

bool paletteColour(const DicomFile& file, const ImageDescription& description, const SampleSource& source,
                   uint64_t pixelCount, FrameBuffer& frame) {
    // The tables are expanded once per file with the description; a description made otherwise
    // has them read here.
    PaletteTables read;
    const PaletteTables* tables = &description.palette;
    if (!tables->present) {
        if (!readPaletteTables(file, read)) return false;
        tables = &read;
    }
    if (!resizeChecked(frame.rgb, pixelCount * 3)) return false;
    frame.isColour = true;
    uint8_t* rgb = frame.rgb.data();
    for (int c = 0; c < 3; ++c) {
        const PaletteChannel& channel = tables->channels[c];
        if (channel.entries.empty()) return false;
        const uint8_t* entries = channel.entries.data();
        const int64_t last = static_cast<int64_t>(channel.entries.size()) - 1;
        const int64_t firstMapped = channel.firstMapped;
        for (uint64_t i = 0; i < pixelCount; ++i) {
            int64_t index = int64_t{truncateToInt32(readStoredSample(source, i))} - firstMapped;
            if (index > last) index = last;
            if (index < 0) index = 0;
            rgb[3 * i + c] = entries[index];
        }
    }
    return true;
}

}  // namespace velmora
