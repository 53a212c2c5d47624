#pragma once
// Number formatting for user-visible text, independent of the process locale: the host may
// have changed it, but every number the viewer shows uses the C locale's decimal point.
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

// Appends what printf("%.<precision>f") prints in the C locale.
void appendFixed(std::u16string& out, double value, int precision);
// Appends what printf("%.<precision>g") prints in the C locale.
void appendGeneral(std::u16string& out, double value, int precision);
// Appends what printf("%d") / printf("%ld") print.
void appendInteger(std::u16string& out, int64_t value);
// Appends ASCII text, one unit per byte.
void appendAscii(std::u16string& out, std::string_view text);

}  // namespace velmora
