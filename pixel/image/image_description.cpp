// Image attributes (DICOM PS3.3 C.7.6.3 Image Pixel Module) and the frame count they allow.
#include "pixel/image/image_description.h"

#include <limits>
#include <utility>

#include "base/checked_alloc.h"
#include "dicom/value_readers.h"
#include "pixel/image/modality_transform.h"
#include "pixel/image/sample_source.h"

namespace velmora {
namespace {

constexpr uint16_t kImageGroup = 0x0028;

const DataElement* firstInDataSet(const DicomFile& file, uint16_t group, uint16_t element) noexcept {
    for (const DataElement& candidate : file.elements) {
        if (candidate.group == group && candidate.element == element) return &candidate;
    }
    return nullptr;
}

int32_t imageInteger(const DicomFile& file, uint16_t element, double fallback) {
    return truncateToInt32(attributeNumber(file, file.elements, element, fallback));
}

// PS3.5 8.2: the frames are in Pixel Data, Float Pixel Data or Double Float Pixel Data, whichever
// the data set holds (the first of them, should it hold several).
const DataElement* pixelDataElement(const DicomFile& file, SampleFormat& format) noexcept {
    for (const DataElement& candidate : file.elements) {
        if (candidate.group != 0x7FE0) continue;
        if (candidate.element == 0x0010) {
            format = SampleFormat::storedInteger;
            return &candidate;
        }
        if (candidate.element == 0x0008 || candidate.element == 0x0009) {
            format = candidate.element == 0x0008 ? SampleFormat::float32 : SampleFormat::float64;
            return &candidate;
        }
    }
    return nullptr;
}

// PS3.3 C.7.5.1.1.2: Pixel Padding Value alone marks one stored value, with Pixel Padding Range
// Limit the closed range between the two, in either order.
void readPixelPadding(const DicomFile& file, ImageDescription& description) {
    const DataElement* value = firstInDataSet(file, kImageGroup, 0x0120);
    double low = 0.0;
    if (value == nullptr || !usOrSsValue(file, *value, description.pixelRepresentation, 0, low)) return;
    double high = low;
    const DataElement* limit = firstInDataSet(file, kImageGroup, 0x0121);
    if (limit != nullptr && usOrSsValue(file, *limit, description.pixelRepresentation, 0, high) && high < low) {
        std::swap(low, high);
    }
    description.hasPixelPadding = true;
    description.paddingLow = low;
    description.paddingHigh = high;
}

}  // namespace

bool readImageDescription(const DicomFile& file, ImageDescription& description) {
    description = ImageDescription{};
    const DataElement* pixelData = pixelDataElement(file, description.sampleFormat);
    if (pixelData == nullptr) return false;
    description.pixelData = pixelData;

    description.rows = imageInteger(file, 0x0010, 0.0);
    description.columns = imageInteger(file, 0x0011, 0.0);
    description.samplesPerPixel = imageInteger(file, 0x0002, 1.0);
    description.bitsAllocated = imageInteger(file, 0x0100, 16.0);
    description.bitsStored = imageInteger(file, 0x0101, description.bitsAllocated);
    description.pixelRepresentation = imageInteger(file, 0x0103, 0.0);
    description.planarConfiguration = imageInteger(file, 0x0006, 0.0);
    description.numberOfFrames = imageInteger(file, 0x0008, 1.0);
    if (description.numberOfFrames < 2) description.numberOfFrames = 1;

    const std::vector<double> centres = valueNumbers(file, firstInDataSet(file, kImageGroup, 0x1050));
    const std::vector<double> widths = valueNumbers(file, firstInDataSet(file, kImageGroup, 0x1051));
    if (!centres.empty() && !widths.empty() && widths[0] > 0.0) {
        description.fileWindowCentre = centres[0];
        description.fileWindowWidth = widths[0];
        description.hasFileWindow = true;
    }

    if (const DataElement* photometric = firstInDataSet(file, kImageGroup, 0x0004)) {
        description.photometricInterpretation = trimValue(valueBytes(file, *photometric));
    }
    description.isEncapsulated = pixelData->encapsulated;
    // Float pixel data has neither rescale nor (integer) padding.
    if (description.sampleFormat == SampleFormat::storedInteger) {
        frameRescale(file, 0, description.rescaleSlope, description.rescaleIntercept);
        const bool grey = description.samplesPerPixel == 1 && description.photometricInterpretation != "PALETTE COLOR";
        if (grey) readPixelPadding(file, description);
        // A palette whose tables cannot be read leaves `palette` empty; the frame then fails.
        if (description.samplesPerPixel == 1 && description.photometricInterpretation == "PALETTE COLOR") {
            static_cast<void>(readPaletteTables(file, description.palette));
        }
    }
    return true;
}

bool nativeFrameBits(const ImageDescription& description, uint64_t& frameBits) {
    frameBits = 0;
    if (description.columns <= 0 || description.rows <= 0) return false;
    const uint64_t pixelCount = static_cast<uint64_t>(description.columns) * static_cast<uint64_t>(description.rows);
    uint64_t bitsPerPixel = 0;
    switch (description.sampleFormat) {
        case SampleFormat::float32:
            bitsPerPixel = 32;
            break;
        case SampleFormat::float64:
            bitsPerPixel = 64;
            break;
        case SampleFormat::storedInteger:
            if (description.bitsAllocated == 1) {
                // PS3.5 8.1.1: 1-bit samples are packed, frames follow one another bit by bit.
                if (description.samplesPerPixel != 1) return false;
                bitsPerPixel = 1;
                break;
            }
            const int32_t cellBytes = sampleCellBytes(description.bitsAllocated);
            if (cellBytes < 1 || cellBytes > 4 || description.samplesPerPixel <= 0) return false;
            bitsPerPixel = static_cast<uint64_t>(cellBytes) * 8u * static_cast<uint64_t>(description.samplesPerPixel);
            break;
    }
    if (description.sampleFormat != SampleFormat::storedInteger && description.samplesPerPixel != 1) return false;
    // A frame whose bit count overflows 64 bits cannot lie in a 32-bit length.
    return multiplyChecked(bitsPerPixel, pixelCount, frameBits) && frameBits / 8 <= 0xFFFFFFFFull;
}

int32_t availableFrameCount(const ImageDescription& description, const FrameFragmentIndex& index) {
    if (description.isEncapsulated) {
        return index.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())
                   ? std::numeric_limits<int32_t>::max()
                   : static_cast<int32_t>(index.size());
    }
    if (description.pixelData == nullptr) return 0;
    uint64_t frameBits = 0;
    if (!nativeFrameBits(description, frameBits) || frameBits == 0) return 0;
    const uint64_t complete = description.pixelData->length * uint64_t{8} / frameBits;
    const uint64_t frames = static_cast<uint64_t>(description.numberOfFrames);
    return static_cast<int32_t>(complete < frames ? complete : frames);
}

}  // namespace velmora
