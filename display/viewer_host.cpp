#include "display/viewer_host.h"

#include <cstdint>

#include "display/viewer_state.h"

namespace velmora {

int parseSettingInt(const std::u16string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == u' ' || text[i] == u'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) negative = text[i++] == u'-';
    int64_t value = 0;
    for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        value = value * 10 + (text[i] - u'0');
        if (value > 0x80000000LL) value = 0x80000000LL;
    }
    if (negative) value = -value;
    if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
    return static_cast<int>(value);
}

int hostReadSettingInt(const ViewerState& state, const std::u16string& section, const std::u16string& key,
                       int fallback) {
    if (state.host == nullptr || state.host->readSettingInt == nullptr) return fallback;
    return state.host->readSettingInt(section, key, fallback);
}

std::u16string hostReadSettingText(const ViewerHost* host, const std::u16string& section, const std::u16string& key,
                                   const std::u16string& fallback, size_t bufferUnits) {
    if (host == nullptr || host->readSettingText == nullptr) {
        const size_t limit = bufferUnits > 0 ? bufferUnits - 1 : 0;
        return fallback.size() > limit ? fallback.substr(0, limit) : fallback;
    }
    return host->readSettingText(section, key, fallback, bufferUnits);
}

std::u16string hostReadSettingText(const ViewerState& state, const std::u16string& section,
                                   const std::u16string& key, const std::u16string& fallback, size_t bufferUnits) {
    return hostReadSettingText(state.host, section, key, fallback, bufferUnits);
}

void hostWriteSettingInt(const ViewerState& state, const std::u16string& section, const std::u16string& key,
                         int value) {
    if (state.host != nullptr && state.host->writeSettingInt != nullptr) state.host->writeSettingInt(section, key, value);
}

void hostWriteSettingText(const ViewerState& state, const std::u16string& section, const std::u16string& key,
                          const std::u16string& value) {
    if (state.host != nullptr && state.host->writeSettingText != nullptr) {
        state.host->writeSettingText(section, key, value);
    }
}

void hostRepaint(ViewerState& state) {
    if (state.host != nullptr && state.host->repaint != nullptr) state.host->repaint(state);
}

}  // namespace velmora
