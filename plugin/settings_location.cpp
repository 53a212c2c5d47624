#include "plugin/settings_location.h"

namespace velmora {

std::u16string settingsFileNextTo(std::u16string_view modulePath) {
    const size_t slash = modulePath.rfind(u'\\');
    std::u16string path;
    if (slash != std::u16string_view::npos) path.assign(modulePath.substr(0, slash + 1));
    path += u"Velmora.ini";
    return path;
}

SettingsLocation chooseSettingsLocation(std::u16string_view modulePath, bool folderFileUsable,
                                        std::u16string_view appData) {
    SettingsLocation location;
    if (folderFileUsable || appData.empty()) {
        location.path = settingsFileNextTo(modulePath);
        return location;
    }
    location.folderToCreate.assign(appData);
    location.folderToCreate += u"\\Velmora";
    location.path = location.folderToCreate + u"\\Velmora.ini";
    return location;
}

}  // namespace velmora
