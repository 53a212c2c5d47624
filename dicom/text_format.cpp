#include "dicom/text_format.h"

#include <charconv>
#include <cmath>

namespace velmora {

namespace {

// printf spells the special values this way in the C locale ("-nan" for a NaN with the sign
// bit); to_chars agrees, but the spelling is fixed here so that it never depends on the library.
bool appendSpecial(std::u16string& out, double value) {
    if (std::isnan(value)) {
        appendAscii(out, std::signbit(value) ? "-nan" : "nan");
        return true;
    }
    if (std::isinf(value)) {
        appendAscii(out, value < 0 ? "-inf" : "inf");
        return true;
    }
    return false;
}

void appendConverted(std::u16string& out, double value, std::chars_format format, int precision) {
    if (appendSpecial(out, value)) return;
    // The longest "%.Nf" of a double: sign, 309 integer digits, point, N decimals.
    char buffer[400];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    if (result.ec != std::errc()) return;
    appendAscii(out, std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

}  // namespace

void appendFixed(std::u16string& out, double value, int precision) {
    appendConverted(out, value, std::chars_format::fixed, precision);
}

void appendGeneral(std::u16string& out, double value, int precision) {
    appendConverted(out, value, std::chars_format::general, precision);
}

void appendInteger(std::u16string& out, int64_t value) {
    char buffer[24];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    appendAscii(out, std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

void appendUnsigned(std::u16string& out, uint64_t value) {
    char buffer[24];
    const std::to_chars_result result = std::to_chars(buffer, buffer + sizeof buffer, value);
    appendAscii(out, std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

void appendHex(std::u16string& out, uint64_t value, int digits) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) out.push_back(kDigits[(value >> shift) & 0xF]);
}

void appendAscii(std::u16string& out, std::string_view text) {
    for (const char c : text) out.push_back(static_cast<char16_t>(static_cast<int16_t>(static_cast<signed char>(c))));
}

}  // namespace velmora
