// Colour frames: three-sample RGB and YBR_FULL (DICOM PS3.3 C.7.6.3.1.2) and palette colour
// lookup tables (C.7.6.3.1.5/6).
#include "pixel/colour_models.h"

#include "dicom/byte_order.h"
#include "dicom/value_readers.h"
#include "pixel/frame_alloc.h"

namespace velmora {
namespace {

constexpr uint16_t kImageGroup = 0x0028;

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

// One channel of a palette colour lookup table (DICOM PS3.3 C.7.6.3.1.5/6).
struct PaletteChannel {
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;  // bytes in the file buffer
    uint64_t valueOffset = 0;
    bool wideEntries = false;
    bool highByte = false;
    bool bigEndian = false;

    uint8_t entry(int64_t index) const noexcept {
        // Entries are checked against the file buffer only; one outside it reads as 0.
        if (valueOffset > size) return 0;
        const uint64_t room = size - valueOffset;
        const uint64_t position = static_cast<uint64_t>(index);
        if (!wideEntries) return position < room ? bytes[valueOffset + position] : uint8_t{0};
        if (position >= room / 2) return 0;
        const uint8_t* p = bytes + valueOffset + 2 * position;
        const uint32_t value = readU16(p, bigEndian);
        return static_cast<uint8_t>(highByte ? value >> 8 : value & 0xFFu);
    }
};

}  // namespace

bool paletteColour(const DicomFile& file, const SampleSource& source, uint64_t pixelCount, FrameBuffer& frame) {
    const std::vector<double> descriptor = valueNumbers(file, findElement(file, kImageGroup, 0x1101));
    const DataElement* tables[3] = {findElement(file, kImageGroup, 0x1201), findElement(file, kImageGroup, 0x1202),
                                    findElement(file, kImageGroup, 0x1203)};
    if (descriptor.size() < 3 || tables[0] == nullptr || tables[1] == nullptr || tables[2] == nullptr) return false;

    int64_t entryCount = truncateToInt32(descriptor[0]);
    if (entryCount == 0) entryCount = 65536;
    const int64_t firstMapped = truncateToInt32(descriptor[1]);
    const int32_t entryBits = truncateToInt32(descriptor[2]);

    PaletteChannel channels[3];
    for (int c = 0; c < 3; ++c) {
        channels[c].bytes = file.bytes.data();
        channels[c].size = file.bytes.size();
        channels[c].valueOffset = tables[c]->valueOffset;
        channels[c].wideEntries = int64_t{tables[c]->length} >= 2 * entryCount;
        channels[c].highByte = entryBits > 8;
        channels[c].bigEndian = file.transferSyntax.bigEndian;
    }

    if (!resizeChecked(frame.rgb, pixelCount * 3)) return false;
    frame.isColour = true;
    uint8_t* rgb = frame.rgb.data();
    for (uint64_t i = 0; i < pixelCount; ++i) {
        int64_t index = int64_t{truncateToInt32(readStoredSample(source, i))} - firstMapped;
        if (index > entryCount - 1) index = entryCount - 1;
        if (index < 0) index = 0;
        rgb[3 * i] = channels[0].entry(index);
        rgb[3 * i + 1] = channels[1].entry(index);
        rgb[3 * i + 2] = channels[2].entry(index);
    }
    return true;
}

}  // namespace velmora
