// The tests' viewer host: settings in an in-process table keyed by section and key, with the
// reading rules of the Windows profile functions; repaints are counted.
#include <map>
#include <mutex>
#include <utility>

#include "support/memory_host.h"

namespace velmora::memory {

namespace {

using SettingKey = std::pair<std::u16string, std::u16string>;

struct SettingsTable {
    std::mutex lock;
    std::map<SettingKey, std::u16string> values;
};

SettingsTable& settingsTable() {
    static SettingsTable table;
    return table;
}

bool findSetting(const std::u16string& section, const std::u16string& key, std::u16string& value) {
    SettingsTable& table = settingsTable();
    const std::lock_guard<std::mutex> guard(table.lock);
    const auto found = table.values.find(SettingKey(section, key));
    if (found == table.values.end()) return false;
    value = found->second;
    return true;
}

}  // namespace

int readSettingInt(const std::u16string& section, const std::u16string& key, int fallback) {
    std::u16string text;
    if (!findSetting(section, key, text)) return fallback;
    return parseSettingInt(text);
}

void writeSettingInt(const std::u16string& section, const std::u16string& key, int value) {
    std::u16string text;
    int64_t magnitude = value;
    if (magnitude < 0) magnitude = -magnitude;
    do {
        text.insert(text.begin(), static_cast<char16_t>(u'0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) text.insert(text.begin(), u'-');
    writeSettingText(section, key, text);
}

std::u16string readSettingText(const std::u16string& section, const std::u16string& key,
                               const std::u16string& fallback, size_t bufferUnits) {
    std::u16string text;
    if (!findSetting(section, key, text)) text = fallback;
    const size_t limit = bufferUnits > 0 ? bufferUnits - 1 : 0;
    if (text.size() > limit) text.resize(limit);
    return text;
}

void writeSettingText(const std::u16string& section, const std::u16string& key, const std::u16string& value) {
    SettingsTable& table = settingsTable();
    const std::lock_guard<std::mutex> guard(table.lock);
    table.values[SettingKey(section, key)] = value;
}

void deleteSettingSection(const std::u16string& section) {
    SettingsTable& table = settingsTable();
    const std::lock_guard<std::mutex> guard(table.lock);
    auto it = table.values.lower_bound(SettingKey(section, std::u16string()));
    while (it != table.values.end() && it->first.first == section) it = table.values.erase(it);
}

int repaintCount = 0;

void countRepaint(ViewerState&) { ++repaintCount; }

const ViewerHost& host() {
    static const ViewerHost memoryHost{readSettingInt, readSettingText, writeSettingInt, writeSettingText, countRepaint};
    return memoryHost;
}

}  // namespace velmora::memory
