#include "content/dicom_fields.h"

#include <cmath>
#include <cstring>
#include <string_view>
#include <vector>

#include "dicom/head_read.h"
#include "dicom/person_name.h"
#include "dicom/text.h"
#include "dicom/text_format.h"
#include "dicom/value_readers.h"
#include "dictionary/tag_dictionary.h"
#include "listing/tag_listing.h"

namespace velmora {
namespace {

constexpr FieldSpec kFields[] = {
    {"Patient name", FieldType::Text, 0x0010, 0x0010},
    {"Patient ID", FieldType::Text, 0x0010, 0x0020},
    {"Birth date", FieldType::Date, 0x0010, 0x0030},
    {"Sex", FieldType::Text, 0x0010, 0x0040},
    {"Study date", FieldType::Date, 0x0008, 0x0020},
    {"Study time", FieldType::Time, 0x0008, 0x0030},
    {"Study description", FieldType::Text, 0x0008, 0x1030},
    {"Accession number", FieldType::Text, 0x0008, 0x0050},
    {"Modality", FieldType::Text, 0x0008, 0x0060},
    {"Series number", FieldType::Integer, 0x0020, 0x0011},
    {"Series description", FieldType::Text, 0x0008, 0x103E},
    {"Instance number", FieldType::Integer, 0x0020, 0x0013},
    {"Body part", FieldType::Text, 0x0018, 0x0015},
    {"Institution", FieldType::Text, 0x0008, 0x0080},
    {"Manufacturer", FieldType::Text, 0x0008, 0x0070},
    {"Model", FieldType::Text, 0x0008, 0x1090},
    {"Rows", FieldType::Integer, 0x0028, 0x0010},
    {"Columns", FieldType::Integer, 0x0028, 0x0011},
    {"Rows x Columns", FieldType::Text, 0, 0},
    {"Frames", FieldType::Integer, 0x0028, 0x0008},
    {"Bits stored", FieldType::Integer, 0x0028, 0x0101},
    {"Photometric interpretation", FieldType::Text, 0x0028, 0x0004},
    {"Transfer syntax", FieldType::Text, 0x0002, 0x0010},
    {"SOP class", FieldType::Text, 0x0008, 0x0016},
    {"Pixel spacing", FieldType::Text, 0x0028, 0x0030},
    {"Slice thickness", FieldType::Decimal, 0x0018, 0x0050},
    {"Slice location", FieldType::Decimal, 0x0020, 0x1041},
    {"Window centre", FieldType::Decimal, 0x0028, 0x1050},
    {"Window width", FieldType::Decimal, 0x0028, 0x1051},
    {"Study instance UID", FieldType::Text, 0x0020, 0x000D},
    {"Series instance UID", FieldType::Text, 0x0020, 0x000E},
    {"SOP instance UID", FieldType::Text, 0x0008, 0x0018},
};
constexpr size_t kFieldCount = sizeof kFields / sizeof kFields[0];

bool isBlank(char16_t c) { return c == u' ' || c == u'\0'; }

std::u16string trimmed(std::u16string text) {
    size_t end = text.size();
    while (end > 0 && isBlank(text[end - 1])) --end;
    text.resize(end);
    size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin])) ++begin;
    text.erase(0, begin);
    return text;
}

// The value's bytes with blanks and NULs cut at both ends.
std::string rawValue(const DicomFile& file, const DataElement& e) {
    const std::string bytes = trimValue(valueBytes(file, e));
    const size_t begin = bytes.find_first_not_of(' ');
    return begin == std::string::npos ? std::string() : bytes.substr(begin);
}

// The first value of a decimal or integer string is a number (the reader reads "abc" as 0, which
// would sort such a file among real zeros).
bool looksNumeric(std::string_view text) {
    text = text.substr(0, text.find('\\'));
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    bool digit = false;
    for (char c : text) {
        if (c >= '0' && c <= '9') digit = true;
        else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E') return false;
    }
    return digit;
}

bool digitsAt(std::string_view text, size_t at, size_t count, int& value) {
    if (at + count > text.size()) return false;
    value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

void appendTwoDigits(std::u16string& out, int value) {
    out += static_cast<char16_t>(u'0' + value / 10);
    out += static_cast<char16_t>(u'0' + value % 10);
}

// DA: YYYYMMDD, or the YYYY.MM.DD of older files (PS3.5 6.2).
bool readDate(std::string_view text, FieldValue& value) {
    int y = 0, m = 0, d = 0;
    const bool dotted = text.size() == 10 && text[4] == '.' && text[7] == '.';
    if (dotted ? !(digitsAt(text, 0, 4, y) && digitsAt(text, 5, 2, m) && digitsAt(text, 8, 2, d))
               : !(text.size() == 8 && digitsAt(text, 0, 4, y) && digitsAt(text, 4, 2, m) && digitsAt(text, 6, 2, d)))
        return false;
    if (m < 1 || m > 12 || d < 1 || d > 31) return false;
    value.year = static_cast<uint16_t>(y);
    value.month = static_cast<uint16_t>(m);
    value.day = static_cast<uint16_t>(d);
    appendInteger(value.text, y);
    value.text += u'-';
    appendTwoDigits(value.text, m);
    value.text += u'-';
    appendTwoDigits(value.text, d);
    return true;
}

// TM: HH, HHMM or HHMMSS with an optional fraction, or the HH:MM:SS of older files.
bool readTime(std::string_view text, FieldValue& value) {
    std::string digits;
    for (char c : text) {
        if (c == '.') break;
        if (c != ':') digits += c;
    }
    int h = 0, m = 0, s = 0;
    if (digits.size() != 2 && digits.size() != 4 && digits.size() != 6) return false;
    if (!digitsAt(digits, 0, 2, h)) return false;
    if (digits.size() >= 4 && !digitsAt(digits, 2, 2, m)) return false;
    if (digits.size() == 6 && !digitsAt(digits, 4, 2, s)) return false;
    if (h > 23 || m > 59 || s > 60) return false;
    value.hour = static_cast<uint16_t>(h);
    value.minute = static_cast<uint16_t>(m);
    value.second = static_cast<uint16_t>(s);
    appendTwoDigits(value.text, h);
    value.text += u':';
    appendTwoDigits(value.text, m);
    value.text += u':';
    appendTwoDigits(value.text, s);
    return true;
}

std::u16string uidField(const DicomFile& file, const DataElement& e, bool named) {
    const std::string uid = rawValue(file, e);
    if (named) {
        if (const char* name = uidName(uid)) return widenAscii(name);
    }
    return widenAscii(uid);
}

FieldValue sizeField(const DicomFile& file) {
    FieldValue value;
    const std::vector<double> rows = valueNumbers(file, findElement(file, 0x0028, 0x0010));
    const std::vector<double> columns = valueNumbers(file, findElement(file, 0x0028, 0x0011));
    if (rows.empty() || columns.empty()) return value;
    value.present = true;
    appendInteger(value.text, static_cast<int64_t>(rows.front()));
    value.text += u" \u00D7 ";
    appendInteger(value.text, static_cast<int64_t>(columns.front()));
    return value;
}

}  // namespace

size_t fieldCount() noexcept { return kFieldCount; }

const FieldSpec* fieldSpec(size_t index) noexcept { return index < kFieldCount ? &kFields[index] : nullptr; }

FieldValue fieldValue(const DicomFile& file, size_t index) {
    FieldValue value;
    const FieldSpec* entry = fieldSpec(index);
    if (entry == nullptr) return value;
    if (entry->group == 0) return sizeField(file);
    const DataElement* found = findElement(file, entry->group, entry->element);
    // An attribute written as UN (a converter that did not know it) is read with its own VR.
    DataElement known;
    if (found != nullptr && vrIs(*found, "UN") && found->items.empty() && !found->encapsulated) {
        known = *found;
        const char* vr = implicitVr(entry->group, entry->element);
        if (vr != nullptr && vr[0] != 0) std::memcpy(known.vr, vr, 2);
        found = &known;
    }
    const DataElement* e = found;
    if (e == nullptr || e->length == 0 || vrIs(*e, "SQ") || e->encapsulated) {
        // A single-frame image says nothing of frames.
        if (entry->group == 0x0028 && entry->element == 0x0008 && findElement(file, 0x0028, 0x0010) != nullptr) {
            value.present = true;
            value.integer = 1;
            value.text.push_back(u'1');
        }
        return value;
    }
    if (e->valueOffset > file.bytes.size() || e->length > file.bytes.size() - e->valueOffset) return value;
    switch (entry->type) {
        case FieldType::Text: {
            if (vrIs(*e, "UI")) {
                const bool named = entry->group == 0x0002 || entry->element == 0x0016;
                value.text = uidField(file, *e, named);
            } else {
                value.text = trimmed(valueDisplay(file, *e));
                if (vrIs(*e, "PN")) value.text = readablePersonName(value.text);
            }
            value.present = !value.text.empty();
            return value;
        }
        case FieldType::Integer:
        case FieldType::Decimal: {
            if ((vrIs(*e, "IS") || vrIs(*e, "DS")) && !looksNumeric(rawValue(file, *e))) return value;
            const std::vector<double> numbers = valueNumbers(file, e);
            if (numbers.empty() || !std::isfinite(numbers.front())) return value;
            const double number = numbers.front();
            if (entry->type == FieldType::Integer) {
                if (number < -2147483648.0 || number > 2147483647.0) return value;
                value.integer = static_cast<int64_t>(number);
                appendInteger(value.text, value.integer);
            } else {
                value.decimal = number;
                appendGeneral(value.text, number, 10);
            }
            value.present = true;
            return value;
        }
        case FieldType::Date:
            value.present = readDate(rawValue(file, *e), value);
            if (!value.present) value.text.clear();
            return value;
        case FieldType::Time:
            value.present = readTime(rawValue(file, *e), value);
            if (!value.present) value.text.clear();
            return value;
    }
    return value;
}

}  // namespace velmora

namespace velmora {

bool readFileFields(const std::u16string& path, std::vector<FieldValue>& values) {
    values.clear();
    try {
        DicomFile head;
        if (!loadDicomHead(path, kLastFieldGroup, head)) return false;
        values.reserve(kFieldCount);
        for (size_t i = 0; i < kFieldCount; ++i) values.push_back(fieldValue(head, i));
        return true;
    } catch (...) {
        // Out of memory on a damaged file: no values rather than a fault in the host.
        values.clear();
        return false;
    }
}

}  // namespace velmora
