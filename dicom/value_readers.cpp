#include "dicom/value_readers.h"

#include <charconv>
#include <clocale>
#include <cstdlib>
#include <cstring>

#include "base/byte_order.h"
#include "dicom/text.h"

namespace velmora {

namespace {

bool isSpaceChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// atof in the "C" locale: leading white space, optional sign, the longest number prefix; 0 when none.
double parseDecimal(const std::string& part) {
    const char* p = part.data();
    const char* end = p + part.size();
    while (p < end && isSpaceChar(*p)) ++p;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    if (p < end && (*p == '+' || *p == '-')) return 0.0;  // from_chars would accept a second sign
    double value = 0.0;
    const auto result = std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec == std::errc::result_out_of_range) {
        // Rare: let the C library decide overflow (infinity) and underflow (zero or subnormal).
        // strtod reads the process locale's decimal point, so the matched number is handed over
        // with its '.' spelled that way.
        const char* point = std::localeconv()->decimal_point;
        if (point == nullptr || *point == 0) point = ".";
        std::string number;
        for (const char* c = p; c < result.ptr; ++c) {
            if (*c == '.')
                number += point;
            else
                number += *c;
        }
        value = std::strtod(number.c_str(), nullptr);
    } else if (result.ec != std::errc()) {
        return 0.0;  // no number after the sign: atof gives a plain 0.0, not -0.0
    }
    return negative ? -value : value;
}

bool textVr(const DataElement& e) {
    return vrIs(e, "PN") || vrIs(e, "LO") || vrIs(e, "LT") || vrIs(e, "SH") || vrIs(e, "ST") || vrIs(e, "UC") ||
           vrIs(e, "UT");
}

}  // namespace

const DataElement* findElement(const DicomFile& file, uint16_t group, uint16_t element) {
    for (const DataElement& e : file.elements)
        if (e.group == group && e.element == element) return &e;
    for (const DataElement& e : file.metaElements)
        if (e.group == group && e.element == element) return &e;
    return nullptr;
}

bool isMetaElement(const DicomFile& file, const DataElement* element) noexcept {
    if (element == nullptr || file.metaElements.empty()) return false;
    const DataElement* first = file.metaElements.data();
    return element >= first && element < first + file.metaElements.size();
}

std::string valueBytes(const DicomFile& file, const DataElement& element) {
    if (element.encapsulated || element.valueOffset > file.bytes.size()) return {};
    const uint64_t remaining = file.bytes.size() - element.valueOffset;
    const uint64_t n = element.length < remaining ? element.length : remaining;
    return std::string(reinterpret_cast<const char*>(file.bytes.data() + element.valueOffset), static_cast<size_t>(n));
}

std::u16string valueText(const DicomFile& file, const DataElement& element) {
    if (element.encapsulated || element.valueOffset > file.bytes.size()) return {};
    const uint64_t remaining = file.bytes.size() - element.valueOffset;
    size_t n = static_cast<size_t>(element.length < remaining ? element.length : remaining);
    const uint8_t* data = file.bytes.data() + element.valueOffset;
    while (n > 0 && (data[n - 1] == ' ' || data[n - 1] == 0)) --n;
    return decodeText(textVr(element) ? file.codePage : 1252, data, n);
}

std::vector<double> valueNumbers(const DicomFile& file, const DataElement* element) {
    std::vector<double> out;
    if (element == nullptr || element->encapsulated) return out;
    if (element->valueOffset > file.bytes.size() || element->length > file.bytes.size() - element->valueOffset)
        return out;
    const uint8_t* p = file.bytes.data() + element->valueOffset;
    const uint32_t length = element->length;
    const bool be = isMetaElement(file, element) ? false : file.transferSyntax.bigEndian;
    const DataElement& e = *element;
    if (vrIs(e, "US") || vrIs(e, "OW")) {
        out.reserve(length / 2);
        for (uint32_t i = 0; i + 2 <= length; i += 2) out.push_back(readU16(p + i, be));
    } else if (vrIs(e, "SS")) {
        out.reserve(length / 2);
        for (uint32_t i = 0; i + 2 <= length; i += 2) out.push_back(static_cast<int16_t>(readU16(p + i, be)));
    } else if (vrIs(e, "UL")) {
        out.reserve(length / 4);
        for (uint32_t i = 0; i + 4 <= length; i += 4) out.push_back(readU32(p + i, be));
    } else if (vrIs(e, "SL")) {
        out.reserve(length / 4);
        for (uint32_t i = 0; i + 4 <= length; i += 4) out.push_back(static_cast<int32_t>(readU32(p + i, be)));
    } else if (vrIs(e, "FL")) {
        out.reserve(length / 4);
        for (uint32_t i = 0; i + 4 <= length; i += 4) {
            const uint32_t bits = readU32(p + i, be);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            out.push_back(static_cast<double>(f));
        }
    } else if (vrIs(e, "FD")) {
        out.reserve(length / 8);
        for (uint32_t i = 0; i + 8 <= length; i += 8) {
            const uint64_t bits = readU64(p + i, be);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            out.push_back(d);
        }
    } else if (vrIs(e, "DS") || vrIs(e, "IS")) {
        const std::string text = trimValue(std::string(reinterpret_cast<const char*>(p), length));
        size_t start = 0;
        while (true) {
            const size_t slash = text.find('\\', start);
            const std::string part = trimValue(text.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (!part.empty()) out.push_back(parseDecimal(part));
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
    }
    return out;
}

double attributeNumber(const DicomFile& file, const std::vector<DataElement>& list, uint16_t element, double fallback) {
    for (const DataElement& e : list) {
        if (e.group == 0x0028 && e.element == element) {
            const std::vector<double> numbers = valueNumbers(file, &e);
            return numbers.empty() ? fallback : numbers.front();
        }
    }
    return fallback;
}

std::string trimValue(const std::string& text) {
    size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\0')) --end;
    size_t begin = 0;
    while (begin < end && text[begin] == ' ') ++begin;
    return text.substr(begin, end - begin);
}

}  // namespace velmora
