// Reading the files of an opening: the head of a picture, a whole plain image, and the check
// that keeps a marker from sending the viewer to a network host or a device.
#include <windows.h>

#include "base/checked_alloc.h"
#include "plugin/marker.h"
#include "plugin/open_decision.h"
#include "plugin/shell_win32.h"

namespace velmora {

namespace {

HANDLE openShared(const std::u16string& path) {
    return CreateFileW(wide(path), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

std::vector<uint8_t> readFileHead(const std::u16string& path, size_t limit) {
    std::vector<uint8_t> head;
    HANDLE file = openShared(path);
    if (file == INVALID_HANDLE_VALUE) return head;
    head.resize(limit);
    DWORD got = 0;
    if (!ReadFile(file, head.data(), static_cast<DWORD>(limit), &got, nullptr)) got = 0;
    CloseHandle(file);
    head.resize(got);
    return head;
}

bool loadPlainImage(const std::u16string& path, ViewerState& state) {
    HANDLE file = openShared(path);
    if (file == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size) || size.QuadPart < 1 ||
        static_cast<uint64_t>(size.QuadPart) > kMaxPlainImageSize) {
        CloseHandle(file);
        return false;
    }
    std::vector<uint8_t> bytes;
    if (!resizeChecked(bytes, static_cast<uint64_t>(size.QuadPart))) {
        CloseHandle(file);
        return false;
    }
    DWORD got = 0;
    const BOOL read = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    if (!read || got < bytes.size()) return false;
    return plainImageFromBytes(bytes, state);
}

bool acceptMarkerPath(const std::u16string& path) {
    if (!isLocalDrivePath(path)) return false;
    // A drive letter mapped to a share is a network path under a local name.
    const wchar_t root[4] = {static_cast<wchar_t>(path[0]), L':', L'\\', 0};
    return GetDriveTypeW(root) != DRIVE_REMOTE;
}

}  // namespace velmora
