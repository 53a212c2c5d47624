#pragma once
// Multi-frame functional groups (DICOM PS3.3 C.7.6.16): which item of a functional group macro
// applies to one frame.
#include <cstdint>
#include <vector>

#include "dicom/dicom_file.h"

namespace velmora {

// The elements of the first item of the macro sequence (macroGroup,macroElement) that applies to
// frame `frame` (0-based): the one in Per-frame Functional Groups item `frame` (5200,9230) when
// that item holds the macro, else the one in Shared Functional Groups (5200,9229), else null.
// A per-frame sequence with fewer items than frames falls back to the shared groups. Frames count
// from file.firstFrame (a one-frame file read out of a larger one).
[[nodiscard]] const std::vector<DataElement>* frameMacroItem(const DicomFile& file, int32_t frame,
                                                             uint16_t macroGroup, uint16_t macroElement);

// The element (group,element) in a list of elements, or null.
[[nodiscard]] const DataElement* findInList(const std::vector<DataElement>& list, uint16_t group,
                                            uint16_t element) noexcept;

}  // namespace velmora
