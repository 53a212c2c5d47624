// Velmora.ini through the profile functions, one key at a time, and the host record built on it.
#include <windows.h>
// After windows.h, which declares what it uses.
#include <shlobj.h>

#include "plugin/settings.h"
#include "plugin/settings_location.h"
#include "plugin/shell_win32.h"

namespace velmora {

namespace {

constexpr DWORD kModulePathUnits = 260;

std::u16string modulePath() {
    wchar_t buffer[kModulePathUnits + 1] = {};
    const DWORD length = GetModuleFileNameW(moduleHandle(), buffer, kModulePathUnits);
    return std::u16string(reinterpret_cast<const char16_t*>(buffer), length < kModulePathUnits ? length : kModulePathUnits);
}

std::u16string appDataFolder() {
    wchar_t buffer[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer))) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(buffer));
}

bool canWrite(const std::u16string& path) {
    HANDLE file = CreateFileW(wide(path), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
}

std::u16string decimal(int value) {
    const std::string text = std::to_string(value);
    return std::u16string(text.begin(), text.end());
}

// Cine runs on the image window's timer: its WM_TIMER calls cineTick on the GUI thread.
void scheduleCineTimer(ViewerState& state, double delayMilliseconds) {
    HWND image = windowOf(state.imageWindow);
    if (image == nullptr) return;
    const double rounded = delayMilliseconds + 0.5;
    const UINT delay = rounded < 1.0 ? 1u : rounded > 60000.0 ? 60000u : static_cast<UINT>(rounded);
    SetTimer(image, kCineTimerId, delay, nullptr);
}

void cancelCineTimer(ViewerState& state) {
    HWND image = windowOf(state.imageWindow);
    if (image != nullptr) KillTimer(image, kCineTimerId);
}

double clockMilliseconds() {
    LARGE_INTEGER frequency{};
    LARGE_INTEGER counter{};
    if (!QueryPerformanceFrequency(&frequency) || !QueryPerformanceCounter(&counter) || frequency.QuadPart <= 0) {
        return static_cast<double>(GetTickCount64());
    }
    return static_cast<double>(counter.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

void repaintImage(ViewerState& state) {
    if (state.imageWindow != nullptr) InvalidateRect(windowOf(state.imageWindow), nullptr, FALSE);
}

}  // namespace

std::u16string settingsPath(bool forWriting) {
    const std::u16string module = modulePath();
    const std::u16string nextTo = settingsFileNextTo(module);
    const bool usable =
        forWriting ? canWrite(nextTo) : GetFileAttributesW(wide(nextTo)) != INVALID_FILE_ATTRIBUTES;
    const SettingsLocation location = chooseSettingsLocation(module, usable, usable ? u"" : appDataFolder());
    if (forWriting && !location.folderToCreate.empty()) CreateDirectoryW(wide(location.folderToCreate), nullptr);
    return location.path;
}

int readSettingInt(const std::u16string& section, const std::u16string& key, int fallback) {
    // A value no one writes marks a missing key.
    const wchar_t kMissing[] = L"\x1F";
    wchar_t buffer[64] = {};
    const std::u16string path = settingsPath(false);
    GetPrivateProfileStringW(wide(section), wide(key), kMissing, buffer, 64, wide(path));
    if (buffer[0] == kMissing[0] && buffer[1] == 0) return fallback;
    // Parsed here: the integer profile function does not promise negative values (font heights).
    return parseSettingInt(std::u16string(reinterpret_cast<const char16_t*>(buffer)));
}

void writeSettingInt(const std::u16string& section, const std::u16string& key, int value) {
    writeSettingText(section, key, decimal(value));
}

std::u16string readSettingText(const std::u16string& section, const std::u16string& key,
                               const std::u16string& fallback, size_t bufferUnits) {
    if (bufferUnits == 0) return {};
    std::wstring buffer(bufferUnits, L'\0');
    const std::u16string path = settingsPath(false);
    const DWORD length = GetPrivateProfileStringW(wide(section), wide(key), wide(fallback), buffer.data(),
                                                  static_cast<DWORD>(bufferUnits), wide(path));
    return std::u16string(reinterpret_cast<const char16_t*>(buffer.data()), length < bufferUnits ? length : 0);
}

void writeSettingText(const std::u16string& section, const std::u16string& key, const std::u16string& value) {
    const std::u16string path = settingsPath(true);
    WritePrivateProfileStringW(wide(section), wide(key), wide(value), wide(path));
}

void deleteSettingSection(const std::u16string& section) {
    const std::u16string path = settingsPath(true);
    WritePrivateProfileStringW(wide(section), nullptr, nullptr, wide(path));
}

const ViewerHost& shellHost() {
    static const ViewerHost host = [] {
        ViewerHost h;
        h.readSettingInt = readSettingInt;
        h.readSettingText = readSettingText;
        h.writeSettingInt = writeSettingInt;
        h.writeSettingText = writeSettingText;
        h.repaint = repaintImage;
        h.scheduleCine = scheduleCineTimer;
        h.cancelCine = cancelCineTimer;
        h.clockMilliseconds = clockMilliseconds;
        return h;
    }();
    return host;
}

}  // namespace velmora
