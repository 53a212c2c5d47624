// Whole-file read for the portable build.
#define _FILE_OFFSET_BITS 64
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/checked_alloc.h"
#include "dicom/file_reader.h"
#include "dicom/text.h"

namespace velmora {

bool readWholeFile(const std::u16string& path, std::vector<uint8_t>& bytes, uint64_t& fileSize) {
    const std::string native = toUtf8(path);
    const int fd = ::open(native.c_str(), O_RDONLY);
    if (fd < 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return false;
    }
    fileSize = static_cast<uint64_t>(info.st_size);
    if (fileSize > kMaxFileSize || fileSize > bytes.max_size() || fileSize > SIZE_MAX) {
        ::close(fd);
        return false;
    }
    if (!resizeChecked(bytes, fileSize)) {
        ::close(fd);
        return false;
    }
    uint64_t done = 0;
    while (done < fileSize) {
        const uint64_t want = fileSize - done < kReadChunk ? fileSize - done : kReadChunk;
        const ssize_t got = ::read(fd, bytes.data() + done, static_cast<size_t>(want));
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
    }
    ::close(fd);
    bytes.resize(static_cast<size_t>(done));
    return true;
}

}  // namespace velmora
