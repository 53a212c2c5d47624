// Stored values to modality values for one frame: DICOM PS3.3 C.11.1 (Modality LUT Module),
// C.7.6.16.2.9 (Pixel Value Transformation functional group), C.7.5.1.1.2 (pixel padding).
#include "pixel/image/modality_transform.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/checked_alloc.h"
#include "dicom/functional_groups.h"
#include "dicom/value_readers.h"
#include "pixel/image/sample_source.h"

namespace velmora {
namespace {

constexpr uint16_t kImageGroup = 0x0028;

// The raw bytes of a value that lie wholly in the file buffer, or null.
const uint8_t* valueStart(const DicomFile& file, const DataElement& element) noexcept {
    if (element.encapsulated || element.valueOffset > file.bytes.size() ||
        element.length > file.bytes.size() - element.valueOffset) {
        return nullptr;
    }
    return file.bytes.data() + element.valueOffset;
}

// The lowest and highest stored value a frame of the description can hold, by the cell rules of
// readStoredSample (1-byte cells are never masked nor sign-extended).
void storedRange(const ImageDescription& description, double& lowest, double& highest) noexcept {
    if (description.bitsAllocated == 1) {
        lowest = 0.0;
        highest = 1.0;
        return;
    }
    const int32_t cellBits = sampleCellBytes(description.bitsAllocated) * 8;
    int32_t bits = cellBits;
    if (cellBits == 16 || cellBits == 24) {
        if (description.bitsStored > 0 && description.bitsStored < cellBits) bits = description.bitsStored;
    }
    if (bits <= 0 || bits > 32) bits = 32;
    const double span = static_cast<double>(uint64_t{1} << bits);
    if (description.pixelRepresentation != 0 && cellBits != 8) {
        lowest = -span / 2.0;
        highest = span / 2.0 - 1.0;
    } else {
        lowest = 0.0;
        highest = span - 1.0;
    }
}

// Slope and intercept of one element list (a functional group item or the data set), each
// falling back to the value given.
void readRescale(const DicomFile& file, const std::vector<DataElement>& list, double& slope, double& intercept) {
    slope = attributeNumber(file, list, 0x1053, slope);
    if (slope == 0.0) slope = 1.0;
    intercept = attributeNumber(file, list, 0x1052, intercept);
}

bool hasRescale(const std::vector<DataElement>& list) noexcept {
    return findInList(list, kImageGroup, 0x1053) != nullptr || findInList(list, kImageGroup, 0x1052) != nullptr;
}

}  // namespace

bool usOrSsValue(const DicomFile& file, const DataElement& element, int32_t pixelRepresentation, uint32_t index,
                 double& value) {
    const uint8_t* p = valueStart(file, element);
    if (p == nullptr || element.length < 2 || (element.length - 2) / 2 < index) return false;
    const uint16_t raw = readU16(p + 2 * static_cast<uint64_t>(index), file.transferSyntax.bigEndian);
    const bool isSigned = vrIs(element, "SS") || pixelRepresentation != 0;
    value = isSigned ? static_cast<double>(static_cast<int16_t>(raw)) : static_cast<double>(raw);
    return true;
}

bool readModalityLut(const DicomFile& file, const std::vector<DataElement>& list, const ImageDescription& description,
                     ModalityLut& lut) {
    lut = ModalityLut{};
    const DataElement* sequence = findInList(list, kImageGroup, 0x3000);
    if (sequence == nullptr || sequence->items.empty()) return false;
    const std::vector<DataElement>& item = sequence->items.front().elements;
    const DataElement* descriptor = findInList(item, kImageGroup, 0x3002);
    const DataElement* data = findInList(item, kImageGroup, 0x3006);
    if (descriptor == nullptr || data == nullptr) return false;
    const uint8_t* descriptorBytes = valueStart(file, *descriptor);
    if (descriptorBytes == nullptr || descriptor->length < 6) return false;

    // PS3.3 C.11.1.1.1: entries (0 means 65536), first stored value mapped, bits per entry.
    const bool bigEndian = file.transferSyntax.bigEndian;
    const uint16_t declaredEntries = readU16(descriptorBytes, bigEndian);
    const uint64_t entries = declaredEntries == 0 ? 65536u : declaredEntries;
    double first = 0.0;
    if (!usOrSsValue(file, *descriptor, description.pixelRepresentation, 1, first)) return false;
    const uint16_t bits = readU16(descriptorBytes + 4, bigEndian);
    if (bits < 1 || bits > 16) return false;

    // The table must cover some stored value, or it maps the whole image onto one end.
    double lowest = 0.0;
    double highest = 0.0;
    storedRange(description, lowest, highest);
    if (first > highest || first + static_cast<double>(entries) - 1.0 < lowest) return false;

    const uint8_t* dataBytes = valueStart(file, *data);
    if (dataBytes == nullptr) return false;
    // One entry per 16-bit word (an 8-bit entry in its low byte, as pydicom reads it); 8-bit
    // entries may instead be packed one per byte when the data holds no more than that.
    const bool words = data->length / 2 >= entries;
    const bool packedBytes = !words && bits <= 8 && data->length >= entries;
    if (!words && !packedBytes) return false;
    if (!resizeChecked(lut.entries, entries)) return false;
    for (uint64_t k = 0; k < entries; ++k) {
        uint32_t value = packedBytes ? dataBytes[k] : readU16(dataBytes + 2 * k, bigEndian);
        if (bits <= 8) value &= 0xFFu;
        lut.entries[static_cast<size_t>(k)] = static_cast<float>(value);
    }
    lut.firstMapped = static_cast<int32_t>(first);
    return true;
}

void frameRescale(const DicomFile& file, int32_t frame, double& slope, double& intercept) {
    slope = 1.0;
    intercept = 0.0;
    readRescale(file, file.elements, slope, intercept);
    const std::vector<DataElement>* item = frameMacroItem(file, frame, 0x0028, 0x9145);
    if (item != nullptr) readRescale(file, *item, slope, intercept);
}

ModalityTransform frameModalityTransform(const DicomFile& file, const ImageDescription& description, int32_t frame) {
    ModalityTransform transform;
    // Float pixel data is used as it is; nothing rescales or pads it.
    if (description.sampleFormat != SampleFormat::storedInteger) return transform;
    transform.hasPadding = description.hasPixelPadding;
    transform.paddingLow = description.paddingLow;
    transform.paddingHigh = description.paddingHigh;

    frameRescale(file, frame, transform.slope, transform.intercept);
    const std::vector<DataElement>* item = frameMacroItem(file, frame, 0x0028, 0x9145);
    if (item != nullptr && readModalityLut(file, *item, description, transform.lut)) return transform;
    // A functional group's rescale stands in for the data set's Modality LUT.
    if (item != nullptr && hasRescale(*item)) return transform;
    (void)readModalityLut(file, file.elements, description, transform.lut);
    return transform;
}

}  // namespace velmora
