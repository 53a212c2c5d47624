#pragma once
// Prints the two places of the settings file ("settings-file which=dll|appdata exists= path=")
// and every non-empty line of each ("ini dll TEXT", "ini appdata TEXT").
#include <windows.h>

namespace lister_host {

void printSettingsFiles(HMODULE module);

}  // namespace lister_host
