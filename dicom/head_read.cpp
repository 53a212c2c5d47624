#include "dicom/head_read.h"

#include <algorithm>
#include <new>
#include <vector>

#include "dicom/file_reader.h"

namespace velmora {
namespace {

bool hasDicomMarker(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 132 && bytes[128] == 'D' && bytes[129] == 'I' && bytes[130] == 'C' && bytes[131] == 'M';
}

bool headComplete(const DicomFile& file, uint16_t lastGroup) {
    // Top-level elements ascend, so one past the last group means every earlier one is whole.
    return !file.elements.empty() && file.elements.back().group > lastGroup;
}

}  // namespace

bool loadDicomHead(const RandomAccessFile& input, uint16_t lastGroup, DicomFile& head, uint64_t firstRead) {
    uint64_t size = std::min(input.size, std::max<uint64_t>(firstRead, 256));
    const uint64_t limit = std::min(input.size, kHeadReadLimit);
    try {
        for (;;) {
            std::vector<uint8_t> bytes(static_cast<size_t>(size));
            if (!readFileRange(input, 0, size, bytes.data())) return false;
            const bool marked = hasDicomMarker(bytes);
            if (!loadDicomBytes(std::move(bytes), head)) {
                // Only a marked file can have failed for being cut; anything else is not DICOM,
                // and a folder of other files must not cost a long read each.
                if (size >= limit || !marked) return false;
            } else if (size >= limit || (!head.transferSyntax.deflated && headComplete(head, lastGroup))) {
                head.fileSize = input.size;
                return true;
            }
            if (head.transferSyntax.deflated) {
                size = limit;
            } else {
                size = std::min(size * 4, limit);
            }
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool loadDicomHead(const std::u16string& path, uint16_t lastGroup, DicomFile& head) {
    RandomAccessFile input;
    if (!openRandomAccessFile(path, input)) return false;
    return loadDicomHead(input, lastGroup, head);
}

}  // namespace velmora
