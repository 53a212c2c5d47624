#pragma once
// The fields that the file-list plug-in offers for a DICOM file (columns, search, renaming), and
// their values read from the file's head.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dicom/dicom_file.h"

namespace velmora {

enum class FieldType { Text, Integer, Decimal, Date, Time };

struct FieldSpec {
    const char* name;  // ASCII: the host's field names are narrow strings
    FieldType type;
    uint16_t group;    // the attribute it shows (0 for a field made of several)
    uint16_t element;
};

struct FieldValue {
    bool present = false;  // false: the file has no such value, or not one of the field's type
    std::u16string text;   // Text; also the shown form of the other types
    int64_t integer = 0;
    double decimal = 0.0;
    uint16_t year = 0, month = 0, day = 0;
    uint16_t hour = 0, minute = 0, second = 0;
};

// Groups up to this one hold every field (the meta group aside).
inline constexpr uint16_t kLastFieldGroup = 0x0028;

[[nodiscard]] size_t fieldCount() noexcept;
// Null past the last field.
[[nodiscard]] const FieldSpec* fieldSpec(size_t index) noexcept;
// The value of field `index` in a file (or its head).
[[nodiscard]] FieldValue fieldValue(const DicomFile& file, size_t index);

}  // namespace velmora

namespace velmora {

// Every field of the file at `path`, read from its head only (never its pixel data). False when
// the file cannot be read or is not DICOM.
[[nodiscard]] bool readFileFields(const std::u16string& path, std::vector<FieldValue>& values);

}  // namespace velmora
