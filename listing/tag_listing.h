#pragma once
// The text of the tags view.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dicom/dicom_file.h"

namespace velmora {

// The name column is 38 characters wide, or nameColumns (at least 4) for a narrow view, where
// longer names are cut with an ellipsis.
inline constexpr size_t kTagNameColumns = 38;
[[nodiscard]] std::u16string buildTagListing(const DicomFile& file, const std::u16string& path,
                                             size_t nameColumns = kTagNameColumns);
void elementLines(const DicomFile& file, const DataElement& element, int depth, std::u16string& out,
                  size_t nameColumns = kTagNameColumns);
// The name column for a view `viewColumns` characters wide: as wide as it can be while a value
// keeps at least 24 characters, from 12 to 38.
[[nodiscard]] size_t tagNameColumnsForWidth(int64_t viewColumns);
[[nodiscard]] std::u16string valueDisplay(const DicomFile& file, const DataElement& element);

}  // namespace velmora
