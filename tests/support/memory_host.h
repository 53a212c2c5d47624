#pragma once
// A viewer host for tests: settings kept in memory (shared by the whole test program) and a
// count of repaint requests.
#include <cstddef>
#include <string>

#include "display/viewer_host.h"

namespace velmora::memory {

[[nodiscard]] const ViewerHost& host();
extern int repaintCount;

[[nodiscard]] int readSettingInt(const std::u16string& section, const std::u16string& key, int fallback);
void writeSettingInt(const std::u16string& section, const std::u16string& key, int value);
[[nodiscard]] std::u16string readSettingText(const std::u16string& section, const std::u16string& key,
                                             const std::u16string& fallback, size_t bufferUnits);
void writeSettingText(const std::u16string& section, const std::u16string& key, const std::u16string& value);
void deleteSettingSection(const std::u16string& section);

}  // namespace velmora::memory
