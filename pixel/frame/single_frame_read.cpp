// One frame of a large file without reading the rest. The header is parsed from a prefix of the
// file; the frame's bytes (native) or fragments (encapsulated, DICOM PS3.5 A.4) are read by
// position and appended to that prefix, with the lengths and the frame count patched, so that
// the result parses as an ordinary file of one frame.
#include "pixel/frame/single_frame_read.h"

#include <algorithm>
#include <cstring>

#include "base/byte_order.h"
#include "base/checked_alloc.h"
#include "dicom/file_reader.h"
#include "dicom/random_access_file.h"
#include "dicom/streamed_file.h"
#include "dicom/value_readers.h"
#include "pixel/image/bit_unpacking.h"
#include "pixel/image/image_description.h"
#include "pixel/image/sample_source.h"

namespace velmora {
namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;

// Pixel Data, Float Pixel Data or Double Float Pixel Data.
const DataElement* topLevelPixelData(const DicomFile& file) {
    for (const DataElement& e : file.elements) {
        if (e.group == 0x7FE0 && (e.element == 0x0010 || e.element == 0x0008 || e.element == 0x0009)) return &e;
    }
    return nullptr;
}

void putU32(uint8_t* p, uint32_t value, bool bigEndian) {
    for (int i = 0; i < 4; ++i) {
        const int shift = bigEndian ? 24 - 8 * i : 8 * i;
        p[i] = static_cast<uint8_t>(value >> shift);
    }
}

void appendItemHeader(std::vector<uint8_t>& bytes, uint16_t element, uint32_t length, bool bigEndian) {
    uint8_t header[8];
    const uint16_t tag[2] = {0xFFFE, element};
    for (int i = 0; i < 2; ++i) {
        header[2 * i] = static_cast<uint8_t>(bigEndian ? tag[i] >> 8 : tag[i]);
        header[2 * i + 1] = static_cast<uint8_t>(bigEndian ? tag[i] : tag[i] >> 8);
    }
    putU32(header + 4, length, bigEndian);
    bytes.insert(bytes.end(), header, header + 8);
}

// Rewrites Number of Frames as "1" in place (same length, space padded), so that the one-frame
// file's frame index and frame count agree with what it holds.
void patchFrameCountToOne(const DicomFile& head, std::vector<uint8_t>& bytes) {
    const DataElement* frames = findElement(head, 0x0028, 0x0008);
    if (frames == nullptr || frames->length == 0 || frames->valueOffset + frames->length > bytes.size()) return;
    uint8_t* value = bytes.data() + frames->valueOffset;
    std::memset(value, ' ', frames->length);
    value[0] = '1';
}

using Head = PixelDataHead;

bool nativeFrame(const RandomAccessFile& input, const Head& head, int32_t frame, std::vector<uint8_t>& bytes,
                 int32_t& chosenFrame) {
    ImageDescription description;
    if (!readImageDescription(head.file, description)) return false;
    const bool bigEndian = head.file.transferSyntax.bigEndian;
    uint64_t frameBits = 0;
    if (!nativeFrameBits(description, frameBits) || frameBits == 0) return false;
    // 1-bit frames need not start on a byte: the bytes that hold the frame are read and shifted
    // down so that the one-frame file starts at bit 0.
    const uint64_t frameBytes = (frameBits + 7) / 8;
    if (frameBytes >= kUndefinedLength) return false;
    const uint64_t valueOffset = head.pixelData->valueOffset;
    const uint64_t declared = readU32(head.bytes.data() + valueOffset - 4, bigEndian);
    const uint64_t present = input.size > valueOffset ? input.size - valueOffset : 0;
    const uint64_t frames = std::min<uint64_t>(
        {static_cast<uint64_t>(description.numberOfFrames), std::min(declared, present) * 8 / frameBits});
    if (frames == 0) return false;
    const uint64_t chosen = frame == kMiddleFrame ? frames / 2 : static_cast<uint64_t>(frame);
    if (frame < kMiddleFrame || chosen >= frames) return false;

    const uint64_t firstBit = chosen * frameBits;
    const uint64_t span = packedByteSpan(firstBit, frameBits);
    const uint64_t valueBytes = frameBytes + frameBytes % 2;  // values have even length
    if (!reserveForWriting(bytes, valueOffset + std::max(span, valueBytes))) return false;
    bytes.assign(head.bytes.begin(), head.bytes.begin() + static_cast<std::ptrdiff_t>(valueOffset));
    if (!readFileInto(input, valueOffset + firstBit / 8, span, bytes, valueOffset)) return false;
    uint8_t* value = bytes.data() + valueOffset;
    const unsigned shift = static_cast<unsigned>(firstBit % 8);
    if (shift != 0) {
        for (uint64_t k = 0; k < frameBytes; ++k) {
            const unsigned next = k + 1 < span ? value[k + 1] : 0u;
            value[k] = static_cast<uint8_t>((value[k] >> shift) | (next << (8 - shift)));
        }
    }
    bytes.resize(static_cast<size_t>(valueOffset + valueBytes));
    if (valueBytes > frameBytes) value[frameBytes] = 0;
    putU32(bytes.data() + valueOffset - 4, static_cast<uint32_t>(valueBytes), bigEndian);
    chosenFrame = static_cast<int32_t>(chosen);
    return true;
}

bool encapsulatedFrame(const RandomAccessFile& input, const Head& head, int32_t frame, std::vector<uint8_t>& bytes,
                       int32_t& chosenFrame) {
    ImageDescription description;
    if (!readImageDescription(head.file, description)) return false;
    const bool bigEndian = head.file.transferSyntax.bigEndian;
    const uint64_t valueOffset = head.pixelData->valueOffset;

    // The item headers, walked as the parser walks them: a foreign tag ends the list, a
    // truncated item keeps the bytes that are there.
    FragmentWalk walk;
    if (!walkFragmentItems(input, valueOffset, bigEndian, walk)) return false;
    const std::vector<FragmentRef>& items = walk.items;
    if (items.size() < 2) return false;

    std::vector<uint8_t> table;
    const FragmentRef& tableItem = items[0];
    const bool tableUsable = uint64_t{tableItem.length} == 4 * static_cast<uint64_t>(description.numberOfFrames);
    if (tableUsable) {
        if (!resizeChecked(table, tableItem.length) ||
            !readFileRange(input, tableItem.offset, tableItem.length, table.data())) {
            return false;
        }
    }
    const FrameFragmentIndex index =
        frameFragmentIndexFromTable(tableUsable ? table.data() : nullptr, tableItem.length, bigEndian,
                                    items.data() + 1, items.size() - 1, description.numberOfFrames);
    if (index.empty()) return false;
    const uint64_t chosen = frame == kMiddleFrame ? index.size() / 2 : static_cast<uint64_t>(frame);
    if (frame < kMiddleFrame || chosen >= index.size()) return false;
    const std::vector<FragmentRef>& fragments = index[static_cast<size_t>(chosen)];

    uint64_t total = valueOffset + 8 + 8;  // the empty offset table, then the delimiter
    for (const FragmentRef& fragment : fragments) total += 8 + uint64_t{fragment.length};
    bytes.clear();
    if (total > bytes.max_size()) return false;
    bytes.reserve(static_cast<size_t>(total));
    bytes.assign(head.bytes.begin(), head.bytes.begin() + static_cast<std::ptrdiff_t>(valueOffset));
    appendItemHeader(bytes, 0xE000, 0, bigEndian);
    for (const FragmentRef& fragment : fragments) {
        appendItemHeader(bytes, 0xE000, fragment.length, bigEndian);
        if (!readFileInto(input, fragment.offset, fragment.length, bytes, bytes.size())) return false;
    }
    appendItemHeader(bytes, 0xE0DD, 0, bigEndian);
    chosenFrame = static_cast<int32_t>(chosen);
    return true;
}

bool readChosenFrame(const RandomAccessFile& input, int32_t frame, DicomFile& file, SingleFrame& chosen,
                     uint64_t wholeReadLimit) {
    if (input.handle == -1 || input.size > kMaxFileSize) return false;
    Head head;
    if (input.size > wholeReadLimit && readHeadToPixelData(input, kSingleFrameHeadLimit, head) && !head.file.transferSyntax.deflated) {
        std::vector<uint8_t> bytes;
        const bool read = head.pixelData->undefinedLength || head.pixelData->encapsulated
                              ? encapsulatedFrame(input, head, frame, bytes, chosen.frameInSource)
                              : nativeFrame(input, head, frame, bytes, chosen.frameInSource);
        if (!read) return false;
        patchFrameCountToOne(head.file, bytes);
        uint64_t sizeNow = 0;
        if (!currentFileSize(input, sizeNow) || sizeNow != input.size) return false;
        if (!loadDicomBytes(std::move(bytes), file) || topLevelPixelData(file) == nullptr) return false;
        file.firstFrame = chosen.frameInSource;
        return true;
    }

    // Small (or deflated) files: read whole through the same handle, so that the size checked
    // at the end is the size of the file that was read.
    std::vector<uint8_t> bytes;
    if (!reserveForWriting(bytes, input.size) || !readFileInto(input, 0, input.size, bytes, 0)) return false;
    uint64_t sizeNow = 0;
    if (!currentFileSize(input, sizeNow) || sizeNow != input.size) return false;
    if (!loadDicomBytes(std::move(bytes), file)) return false;
    ImageDescription description;
    if (!readImageDescription(file, description)) return false;
    FrameFragmentIndex index;
    if (description.isEncapsulated) {
        index = buildFrameFragmentIndex(file, description.pixelData, description.numberOfFrames);
    }
    const int32_t frames = availableFrameCount(description, index);
    if (frames <= 0) return false;
    const int32_t number = frame == kMiddleFrame ? frames / 2 : frame;
    if (frame < kMiddleFrame || number >= frames) return false;
    chosen.frameInFile = number;
    chosen.frameInSource = number;
    return true;
}

}  // namespace

bool loadSingleFrame(const RandomAccessFile& input, int32_t frame, DicomFile& file, SingleFrame& chosen,
                     uint64_t wholeReadLimit) {
    chosen = SingleFrame{};
    try {
        return readChosenFrame(input, frame, file, chosen, wholeReadLimit);
    } catch (...) {
        return false;
    }
}

bool loadSingleFrame(const std::u16string& path, int32_t frame, DicomFile& file, SingleFrame& chosen,
                     uint64_t wholeReadLimit) {
    chosen = SingleFrame{};
    RandomAccessFile input;
    if (!openRandomAccessFile(path, input)) return false;
    return loadSingleFrame(input, frame, file, chosen, wholeReadLimit);
}

}  // namespace velmora
