#include "dicom/functional_groups.h"

#include "dicom/value_readers.h"

namespace velmora {
namespace {

const std::vector<DataElement>* macroIn(const SequenceItem& groups, uint16_t macroGroup, uint16_t macroElement) {
    const DataElement* macro = findInList(groups.elements, macroGroup, macroElement);
    if (macro == nullptr || macro->items.empty()) return nullptr;
    return &macro->items.front().elements;
}

}  // namespace

const DataElement* findInList(const std::vector<DataElement>& list, uint16_t group, uint16_t element) noexcept {
    for (const DataElement& e : list)
        if (e.group == group && e.element == element) return &e;
    return nullptr;
}

const std::vector<DataElement>* frameMacroItem(const DicomFile& file, int32_t frame, uint16_t macroGroup,
                                               uint16_t macroElement) {
    if (frame >= 0 && file.firstFrame >= 0) {
        const uint64_t item = static_cast<uint64_t>(frame) + static_cast<uint64_t>(file.firstFrame);
        const DataElement* perFrame = findElement(file, 0x5200, 0x9230);
        if (perFrame != nullptr && item < perFrame->items.size()) {
            const auto* found = macroIn(perFrame->items[static_cast<size_t>(item)], macroGroup, macroElement);
            if (found != nullptr) return found;
        }
    }
    const DataElement* shared = findElement(file, 0x5200, 0x9229);
    if (shared != nullptr && !shared->items.empty()) return macroIn(shared->items.front(), macroGroup, macroElement);
    return nullptr;
}

}  // namespace velmora
