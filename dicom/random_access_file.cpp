// Reads into a growing buffer, the same on every platform.
#include <algorithm>
#include <cstdint>

#include "base/checked_alloc.h"
#include "dicom/random_access_file.h"

namespace velmora {

bool readFileInto(const RandomAccessFile& file, uint64_t offset, uint64_t count, std::vector<uint8_t>& bytes,
                  uint64_t at) {
    // Small enough that each piece is zeroed in cache just before the read fills it.
    constexpr uint64_t kPiece = 256u << 10;
    if (at > bytes.size() || count > UINT64_MAX - at) return false;
    const uint64_t end = at + count;
    if (end > bytes.capacity() && !reserveChecked(bytes, end)) return false;
    const uint64_t before = file.bytesRead;
    for (uint64_t done = 0; done < count;) {
        const uint64_t piece = std::min(kPiece, count - done);
        const uint64_t into = at + done;
        growForWriting(bytes, static_cast<size_t>(into + piece));
        if (!readFileRange(file, offset + done, piece, bytes.data() + into)) {
            file.bytesRead = before;  // counted as one read: all or nothing
            return false;
        }
        done += piece;
    }
    return true;
}

}  // namespace velmora
