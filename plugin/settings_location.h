#pragma once
// Where Velmora.ini lives: next to the plug-in when that file can be used, else in the user's
// roaming application-data folder.
#include <string>
#include <string_view>

namespace velmora {

// The plug-in's folder (up to and with its last backslash; nothing without one) + "Velmora.ini".
[[nodiscard]] std::u16string settingsFileNextTo(std::u16string_view modulePath);

struct SettingsLocation {
    std::u16string path;            // the settings file to use
    std::u16string folderToCreate;  // when writing to the fall-back folder: the folder to create
};

// folderFileUsable: the file next to the plug-in exists (reading) or could be opened for writing
// (writing); appData: the roaming application-data folder, empty when the system gave none.
[[nodiscard]] SettingsLocation chooseSettingsLocation(std::u16string_view modulePath, bool folderFileUsable,
                                                      std::u16string_view appData);

}  // namespace velmora
