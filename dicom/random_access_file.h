#pragma once
// Positioned reads from a file that stays open for a few reads, for callers that need only parts
// of a large file (a thumbnail reads the header and one frame).
#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

struct RandomAccessFile {
    intptr_t handle = -1;  // platform handle; -1 when closed
    uint64_t size = 0;     // at opening
    mutable uint64_t bytesRead = 0;  // read through this record so far (tests, benchmarks)

    RandomAccessFile() = default;
    RandomAccessFile(const RandomAccessFile&) = delete;
    RandomAccessFile& operator=(const RandomAccessFile&) = delete;
    // Moving hands the open file over; the source is left closed.
    RandomAccessFile(RandomAccessFile&& other) noexcept
        : handle(other.handle), size(other.size), bytesRead(other.bytesRead) {
        other.handle = -1;
        other.size = 0;
    }
    RandomAccessFile& operator=(RandomAccessFile&& other) noexcept;
    ~RandomAccessFile();
};

// Opens a regular file for reading (shared with writers, as the whole-file read does).
[[nodiscard]] bool openRandomAccessFile(const std::u16string& path, RandomAccessFile& file);
// Closes the file (nothing when it is closed); the record can be opened again.
void closeRandomAccessFile(RandomAccessFile& file) noexcept;
inline RandomAccessFile& RandomAccessFile::operator=(RandomAccessFile&& other) noexcept {
    if (this != &other) {
        closeRandomAccessFile(*this);
        handle = other.handle;
        size = other.size;
        bytesRead = other.bytesRead;
        other.handle = -1;
        other.size = 0;
    }
    return *this;
}

// Exactly `count` bytes at `offset`; false when fewer are there (the file shrank, or the range
// passes its end) or the read fails.
[[nodiscard]] bool readFileRange(const RandomAccessFile& file, uint64_t offset, uint64_t count, uint8_t* out);
// Exactly `count` bytes at `offset` into `bytes` from index `at` (at most its size) on; the
// vector grows as needed, a piece ahead of each read, so that no zero-filled pass over cold
// memory comes before the read overwrites it. False as readFileRange, or when the memory is not
// there; the vector's contents are then unspecified.
[[nodiscard]] bool readFileInto(const RandomAccessFile& file, uint64_t offset, uint64_t count,
                                std::vector<uint8_t>& bytes, uint64_t at);
// The file's size now; false when it cannot be asked.
[[nodiscard]] bool currentFileSize(const RandomAccessFile& file, uint64_t& size);

}  // namespace velmora
