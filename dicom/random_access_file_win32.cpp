// Positioned reads on Windows.
#include <windows.h>

#include "dicom/random_access_file.h"

namespace velmora {

namespace {

HANDLE nativeHandle(const RandomAccessFile& file) { return reinterpret_cast<HANDLE>(file.handle); }

}  // namespace

RandomAccessFile::~RandomAccessFile() {
    if (handle != -1) CloseHandle(nativeHandle(*this));
}

void closeRandomAccessFile(RandomAccessFile& file) noexcept {
    if (file.handle != -1) CloseHandle(nativeHandle(file));
    file.handle = -1;
    file.size = 0;
}

bool openRandomAccessFile(const std::u16string& path, RandomAccessFile& file) {
    if (file.handle != -1) return false;
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(path.c_str()), GENERIC_READ,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    file.handle = reinterpret_cast<intptr_t>(h);
    if (GetFileType(h) != FILE_TYPE_DISK) return false;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size) || size.QuadPart < 0) return false;
    file.size = static_cast<uint64_t>(size.QuadPart);
    return true;
}

bool readFileRange(const RandomAccessFile& file, uint64_t offset, uint64_t count, uint8_t* out) {
    if (file.handle == -1) return false;
    uint64_t done = 0;
    while (done < count) {
        const uint64_t left = count - done;
        const DWORD want = static_cast<DWORD>(left < (1u << 30) ? left : (1u << 30));
        OVERLAPPED at{};
        const uint64_t position = offset + done;
        at.Offset = static_cast<DWORD>(position & 0xFFFFFFFFu);
        at.OffsetHigh = static_cast<DWORD>(position >> 32);
        DWORD got = 0;
        // A synchronous handle with an OVERLAPPED position reads there without moving a shared file
        // pointer, so concurrent thumbnail calls on their own handles never interfere.
        if (!ReadFile(nativeHandle(file), out + done, want, &got, &at) || got == 0) return false;
        done += got;
    }
    file.bytesRead += count;
    return true;
}

bool currentFileSize(const RandomAccessFile& file, uint64_t& size) {
    LARGE_INTEGER now{};
    if (file.handle == -1 || !GetFileSizeEx(nativeHandle(file), &now) || now.QuadPart < 0) return false;
    size = static_cast<uint64_t>(now.QuadPart);
    return true;
}

}  // namespace velmora
