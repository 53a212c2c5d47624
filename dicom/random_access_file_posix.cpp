// Positioned reads for the portable build.
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dicom/random_access_file.h"
#include "dicom/text.h"

namespace velmora {

RandomAccessFile::~RandomAccessFile() {
    if (handle >= 0) ::close(static_cast<int>(handle));
}

void closeRandomAccessFile(RandomAccessFile& file) noexcept {
    if (file.handle >= 0) ::close(static_cast<int>(file.handle));
    file.handle = -1;
    file.size = 0;
}

bool openRandomAccessFile(const std::u16string& path, RandomAccessFile& file) {
    if (file.handle >= 0) return false;
    const int fd = ::open(toUtf8(path).c_str(), O_RDONLY);
    if (fd < 0) return false;
    file.handle = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
    file.size = static_cast<uint64_t>(info.st_size);
    return true;
}

bool readFileRange(const RandomAccessFile& file, uint64_t offset, uint64_t count, uint8_t* out) {
    if (file.handle < 0) return false;
    uint64_t done = 0;
    while (done < count) {
        const uint64_t left = count - done;
        const size_t want = static_cast<size_t>(left < (1u << 30) ? left : (1u << 30));
        const ssize_t got = ::pread(static_cast<int>(file.handle), out + done, want, static_cast<off_t>(offset + done));
        if (got <= 0) return false;
        done += static_cast<uint64_t>(got);
    }
    file.bytesRead += count;
    return true;
}

bool currentFileSize(const RandomAccessFile& file, uint64_t& size) {
    struct stat info {};
    if (file.handle < 0 || ::fstat(static_cast<int>(file.handle), &info) != 0) return false;
    size = static_cast<uint64_t>(info.st_size);
    return true;
}

}  // namespace velmora
