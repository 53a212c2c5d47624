// Whole-file read on Windows.
#include <windows.h>

#include "base/checked_alloc.h"
#include "dicom/file_reader.h"

namespace velmora {

bool readWholeFile(const std::u16string& path, std::vector<uint8_t>& bytes, uint64_t& fileSize) {
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) {
        CloseHandle(h);
        return false;
    }
    fileSize = static_cast<uint64_t>(size.QuadPart);
    if (fileSize > kMaxFileSize || fileSize > bytes.max_size() || fileSize > SIZE_MAX) {
        CloseHandle(h);
        return false;
    }
    if (!resizeChecked(bytes, fileSize)) {
        CloseHandle(h);
        return false;
    }
    uint64_t done = 0;
    while (done < fileSize) {
        const uint64_t want = fileSize - done < kReadChunk ? fileSize - done : kReadChunk;
        DWORD got = 0;
        if (!ReadFile(h, bytes.data() + done, static_cast<DWORD>(want), &got, nullptr) || got == 0) break;
        done += got;
    }
    CloseHandle(h);
    bytes.resize(static_cast<size_t>(done));
    return true;
}

}  // namespace velmora
