// Image attributes (DICOM PS3.3 C.7.6.3 Image Pixel Module) and the frame count they allow.
#include "pixel/image_description.h"

#include <limits>

#include "dicom/value_readers.h"
#include "pixel/frame_alloc.h"
#include "pixel/sample_source.h"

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

}  // namespace

bool readImageDescription(const DicomFile& file, ImageDescription& description) {
    description = ImageDescription{};
    const DataElement* pixelData = firstInDataSet(file, 0x7FE0, 0x0010);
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
    description.rescaleSlope = attributeNumber(file, file.elements, 0x1053, 1.0);
    if (description.rescaleSlope == 0.0) description.rescaleSlope = 1.0;
    description.rescaleIntercept = attributeNumber(file, file.elements, 0x1052, 0.0);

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
    return true;
}

int32_t availableFrameCount(const ImageDescription& description, const FrameFragmentIndex& index) {
    if (description.isEncapsulated) {
        return index.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max())
                   ? std::numeric_limits<int32_t>::max()
                   : static_cast<int32_t>(index.size());
    }
    if (description.pixelData == nullptr) return 0;
    const int32_t cellBytes = sampleCellBytes(description.bitsAllocated);
    if (cellBytes <= 0 || description.samplesPerPixel <= 0 || description.columns <= 0 || description.rows <= 0) {
        return 0;
    }
    uint64_t pixelCount = 0;
    uint64_t frameBytes = 0;
    if (!multiplyChecked(static_cast<uint64_t>(description.columns), static_cast<uint64_t>(description.rows),
                         pixelCount) ||
        !frameByteCount(cellBytes, description.samplesPerPixel, pixelCount, frameBytes)) {
        return 0;  // a frame larger than 64 bits cannot lie in a 32-bit length
    }
    const uint64_t complete = description.pixelData->length / frameBytes;
    const uint64_t frames = static_cast<uint64_t>(description.numberOfFrames);
    return static_cast<int32_t>(complete < frames ? complete : frames);
}

}  // namespace velmora
