#include "display/viewer_host.h"

#include "display/viewer_state.h"

namespace velmora {

int hostReadSettingInt(const ViewerState& state, const std::u16string& section, const std::u16string& key,
                       int fallback) {
    if (state.host == nullptr || state.host->readSettingInt == nullptr) return fallback;
    return state.host->readSettingInt(section, key, fallback);
}

std::u16string hostReadSettingText(const ViewerState& state, const std::u16string& section,
                                   const std::u16string& key, const std::u16string& fallback, size_t bufferUnits) {
    if (state.host == nullptr || state.host->readSettingText == nullptr) {
        const size_t limit = bufferUnits > 0 ? bufferUnits - 1 : 0;
        return fallback.size() > limit ? fallback.substr(0, limit) : fallback;
    }
    return state.host->readSettingText(section, key, fallback, bufferUnits);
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
