#pragma once
// Number and text formatting for user-visible text (the tag listing and the overlay), independent
// of the process locale: the host may have changed it, but every number shown uses the C
// locale's decimal point. Each function appends to the string what the named printf format
// prints.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// printf("%.<precision>f").
void appendFixed(std::u16string& out, double value, int precision);
// printf("%.<precision>g").
void appendGeneral(std::u16string& out, double value, int precision);
// printf("%lld").
void appendInteger(std::u16string& out, int64_t value);
// printf("%llu").
void appendUnsigned(std::u16string& out, uint64_t value);
// printf("%0<digits>X"), digits 1 to 16; the value is cut to that many hex digits.
void appendHex(std::u16string& out, uint64_t value, int digits);
// Text the system itself holds (format results, keywords, UID names), one unit per byte,
// sign-extended as widenAscii does.
void appendAscii(std::u16string& out, std::string_view text);

}  // namespace velmora
