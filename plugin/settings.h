#pragma once
// Settings access, one key at a time. The Windows build uses the profile functions on
// Velmora.ini; the portable build keeps an in-process stand-in.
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
