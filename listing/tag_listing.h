#pragma once
// The text of the tags view.
#include <string>

#include "dicom/dicom_file.h"

namespace velmora {

[[nodiscard]] std::u16string buildTagListing(const DicomFile& file, const std::u16string& path);
void elementLines(const DicomFile& file, const DataElement& element, int depth, std::u16string& out);
[[nodiscard]] std::u16string valueDisplay(const DicomFile& file, const DataElement& element);

}  // namespace velmora
