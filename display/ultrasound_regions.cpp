#include "display/ultrasound_regions.h"

#include <cmath>

#include "dicom/functional_groups.h"
#include "dicom/value_readers.h"

namespace velmora {

namespace {

bool itemNumber(const DicomFile& file, const std::vector<DataElement>& item, uint16_t element, double& value) {
    const std::vector<double> numbers = valueNumbers(file, findInList(item, 0x0018, element));
    if (numbers.empty() || !std::isfinite(numbers.front())) return false;
    value = numbers.front();
    return true;
}

bool readRegion(const DicomFile& file, const std::vector<DataElement>& item, UltrasoundRegion& region) {
    double minX = 0, minY = 0, maxX = 0, maxY = 0, unitsX = 0, unitsY = 0;
    if (!itemNumber(file, item, 0x6018, minX) || !itemNumber(file, item, 0x601A, minY) ||
        !itemNumber(file, item, 0x601C, maxX) || !itemNumber(file, item, 0x601E, maxY) ||
        !itemNumber(file, item, 0x6024, unitsX) || !itemNumber(file, item, 0x6026, unitsY) ||
        !itemNumber(file, item, 0x602C, region.deltaX) || !itemNumber(file, item, 0x602E, region.deltaY)) {
        return false;
    }
    // UL bounds and US units arrive as whole numbers in range; anything else is a damaged item.
    for (const double v : {minX, minY, maxX, maxY}) {
        if (v < 0.0 || v > 4294967295.0) return false;
    }
    if (minX > maxX || minY > maxY) return false;
    if (!(region.deltaX > 0.0) || !(region.deltaY > 0.0)) return false;
    region.minX = static_cast<uint32_t>(minX);
    region.minY = static_cast<uint32_t>(minY);
    region.maxX = static_cast<uint32_t>(maxX);
    region.maxY = static_cast<uint32_t>(maxY);
    region.unitsX = unitsX >= 0.0 && unitsX <= 65535.0 ? static_cast<int32_t>(unitsX) : -1;
    region.unitsY = unitsY >= 0.0 && unitsY <= 65535.0 ? static_cast<int32_t>(unitsY) : -1;
    return true;
}

// A region covers its pixels from min to max, both included: image coordinates min to max + 1.
bool holds(const UltrasoundRegion& region, ImageSpot point) noexcept {
    return point.x >= region.minX && point.x <= static_cast<double>(region.maxX) + 1.0 && point.y >= region.minY &&
           point.y <= static_cast<double>(region.maxY) + 1.0;
}

}  // namespace

std::vector<UltrasoundRegion> readUltrasoundRegions(const DicomFile& file) {
    std::vector<UltrasoundRegion> regions;
    const DataElement* sequence = findElement(file, 0x0018, 0x6011);
    if (sequence == nullptr) return regions;
    for (const SequenceItem& item : sequence->items) {
        UltrasoundRegion region;
        if (readRegion(file, item.elements, region)) regions.push_back(region);
    }
    return regions;
}

const UltrasoundRegion* calibratedRegionFor(const std::vector<UltrasoundRegion>& regions, ImageSpot first,
                                            ImageSpot second) noexcept {
    for (const UltrasoundRegion& region : regions) {
        if (region.unitsX != kRegionUnitCentimetre || region.unitsY != kRegionUnitCentimetre) continue;
        if (holds(region, first) && holds(region, second)) return &region;
    }
    return nullptr;
}

}  // namespace velmora
