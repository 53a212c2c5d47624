#pragma once
// Reading values out of a loaded file. Absence is an empty result, never an error.
#include <string>
#include <vector>

#include "dicom/dicom_file.h"

namespace velmora {

// First element with the tag at the top level of the data set, else in the meta group, else null.
[[nodiscard]] const DataElement* findElement(const DicomFile& file, uint16_t group, uint16_t element);

[[nodiscard]] std::string valueBytes(const DicomFile& file, const DataElement& element);
[[nodiscard]] std::u16string valueText(const DicomFile& file, const DataElement& element);
// Byte order: little endian for elements of metaElements, the data set's otherwise.
[[nodiscard]] std::vector<double> valueNumbers(const DicomFile& file, const DataElement* element);
// First number of (0028,element) in the list, or fallback.
[[nodiscard]] double attributeNumber(const DicomFile& file, const std::vector<DataElement>& list,
                                     uint16_t element, double fallback);
[[nodiscard]] std::string trimValue(const std::string& text);

// True when the element record lives in the file's meta group list (read little endian).
[[nodiscard]] bool isMetaElement(const DicomFile& file, const DataElement* element) noexcept;

}  // namespace velmora
