#pragma once
// Settings access, one key at a time, through the profile functions on Velmora.ini (the shell's
// ViewerHost is built on these; tests use an in-memory host instead).
#include <cstdint>
#include <string>

namespace velmora {

[[nodiscard]] int readSettingInt(const std::u16string& section, const std::u16string& key, int fallback);
void writeSettingInt(const std::u16string& section, const std::u16string& key, int value);
// Reads at most bufferUnits - 1 units, like the profile function with a buffer of that size.
[[nodiscard]] std::u16string readSettingText(const std::u16string& section, const std::u16string& key,
                                             const std::u16string& fallback, size_t bufferUnits);
void writeSettingText(const std::u16string& section, const std::u16string& key, const std::u16string& value);
void deleteSettingSection(const std::u16string& section);

}  // namespace velmora
