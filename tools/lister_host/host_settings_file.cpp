// The settings file as the host finds it: next to the plug-in and in %APPDATA%\\Velmora.
#include "host_settings_file.h"

#include <shlobj.h>

#include <cstdio>
#include <string>

#include "host_window.h"

namespace lister_host {
namespace {

std::string format(const char* pattern, const char* label, int exists) {
    char buffer[160];
    std::snprintf(buffer, sizeof buffer, pattern, label, exists);
    return buffer;
}

std::wstring moduleFolder(HMODULE module) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring folder = path;
    const size_t slash = folder.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash + 1);
}

std::wstring appDataSettings() {
    wchar_t folder[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
    return std::wstring(folder) + L"\\Velmora\\Velmora.ini";
}

void printSettingsFile(const char* label, const std::wstring& path) {
    FILE* in = path.empty() ? nullptr : _wfopen(path.c_str(), L"rb");
    printLine(format("settings-file which=%s exists=%d path=", label, in != nullptr ? 1 : 0) + utf8(path));
    if (in == nullptr) return;
    std::string bytes;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) bytes.append(chunk, got);
    std::fclose(in);
    std::wstring text;
    if (bytes.size() >= 2 && static_cast<uint8_t>(bytes[0]) == 0xFF && static_cast<uint8_t>(bytes[1]) == 0xFE) {
        text.assign(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / 2);
    } else if (!bytes.empty()) {
        text.resize(static_cast<size_t>(MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0)));
        MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), static_cast<int>(text.size()));
    }
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(L'\n', start);
        if (end == std::wstring::npos) end = text.size();
        std::wstring line = text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        if (!line.empty()) printLine(std::string("ini ") + label + " " + utf8(line));
        start = end + 1;
    }
}

}  // namespace

void printSettingsFiles(HMODULE module) {
    printSettingsFile("dll", moduleFolder(module) + L"Velmora.ini");
    printSettingsFile("appdata", appDataSettings());
}


}  // namespace lister_host
