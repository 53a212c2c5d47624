// The head of a file and the layout of its pixel data, read by position: the viewer and the
// thumbnail read frames from disk through these instead of holding the file in memory.
#include "dicom/streamed_file.h"

#include <algorithm>
#include <new>

#include "base/byte_order.h"
#include "dicom/file_reader.h"
#include "dicom/text_format.h"

namespace velmora {
namespace {

constexpr uint32_t kUndefinedLength = 0xFFFFFFFFu;
constexpr uint64_t kFirstHeadRead = 256ull << 10;
// Item headers walked before giving up on a file: far beyond any real fragment count.
constexpr uint64_t kMaxItems = 1ull << 24;

// Pixel Data, Float Pixel Data or Double Float Pixel Data.
const DataElement* topLevelPixelData(const DicomFile& file) {
    for (const DataElement& e : file.elements) {
        if (e.group == 0x7FE0 && (e.element == 0x0010 || e.element == 0x0008 || e.element == 0x0009)) return &e;
    }
    return nullptr;
}

uint32_t clampLength(uint64_t n) { return n < kUndefinedLength ? static_cast<uint32_t>(n) : kUndefinedLength; }

// Where the element's header starts: 12 bytes before its value for an explicit VR with a
// 4-byte length (PS3.5 7.1.2), else 8.
uint64_t headerStart(const std::vector<uint8_t>& bytes, const DataElement& e, const TransferSyntax& syntax) {
    const uint64_t at = e.valueOffset;
    if (syntax.explicitVr && at >= 12) {
        const uint8_t* p = bytes.data() + at - 12;
        if (readU16(p, syntax.bigEndian) == e.group && readU16(p + 2, syntax.bigEndian) == e.element &&
            p[4] == static_cast<uint8_t>(e.vr[0]) && p[5] == static_cast<uint8_t>(e.vr[1])) {
            return at - 12;
        }
    }
    return at - 8;
}

bool parseHeadAndPixelElement(const RandomAccessFile& input, uint64_t headLimit, DicomFile& file) {
    PixelDataHead head;
    if (!readHeadToPixelData(input, headLimit, head)) return false;
    const DataElement pixel = *head.pixelData;
    const TransferSyntax syntax = head.file.transferSyntax;
    if (pixel.valueOffset < 8 || pixel.valueOffset > head.bytes.size()) return false;
    const uint64_t start = headerStart(head.bytes, pixel, syntax);

    // The data set before the pixel data, parsed as a whole read parses it: its warnings are its own.
    std::vector<uint8_t> before(head.bytes.begin(), head.bytes.begin() + static_cast<std::ptrdiff_t>(start));
    if (!loadDicomBytes(std::move(before), file)) return false;
    if (file.transferSyntax.deflated || topLevelPixelData(file) != nullptr) return false;

    DataElement element = pixel;
    element.items.clear();
    element.fragments.clear();
    const uint64_t present = input.size - pixel.valueOffset;
    uint64_t keep = 0;  // value bytes kept in the buffer
    if (pixel.undefinedLength && pixel.group == 0x7FE0 && pixel.element == 0x0010) {
        FragmentWalk walk;
        if (!walkFragmentItems(input, pixel.valueOffset, syntax.bigEndian, walk)) return false;
        if (walk.how == FragmentWalkEnd::tooManyItems) return false;
        element.encapsulated = true;
        element.fragments = std::move(walk.items);
        element.length = clampLength(walk.end - pixel.valueOffset);
        if (walk.how == FragmentWalkEnd::foreignTag) {
            std::u16string text = u"Bad encapsulated pixel data item at offset ";
            appendUnsigned(text, walk.end);
            file.warning = std::move(text);
        } else if (walk.how == FragmentWalkEnd::truncatedItem) {
            file.warning = u"Truncated pixel data";
        }
        // The Basic Offset Table stays in the buffer: the frame index is built from it.
        if (!element.fragments.empty() && element.fragments[0].length <= kMaxKeptOffsetTable) {
            keep = 8 + uint64_t{element.fragments[0].length};
        }
    } else if (!pixel.undefinedLength) {
        const uint64_t declared = readU32(head.bytes.data() + pixel.valueOffset - 4, syntax.bigEndian);
        element.length = static_cast<uint32_t>(std::min(declared, present));
        if (declared > present) file.warning = u"Value truncated (file ends prematurely)";
        keep = std::min<uint64_t>(element.length, kStreamedValuePreview);
    } else {
        return false;  // an undefined length on float pixel data: left to the whole read
    }

    std::vector<uint8_t>& bytes = file.bytes;
    bytes.resize(static_cast<size_t>(pixel.valueOffset + keep));
    std::copy(head.bytes.begin() + static_cast<std::ptrdiff_t>(start),
              head.bytes.begin() + static_cast<std::ptrdiff_t>(pixel.valueOffset),
              bytes.begin() + static_cast<std::ptrdiff_t>(start));
    if (keep > 0 && !readFileRange(input, pixel.valueOffset, keep, bytes.data() + pixel.valueOffset)) return false;
    file.elements.push_back(std::move(element));
    file.fileSize = input.size;
    return true;
}

}  // namespace

bool walkFragmentItems(const RandomAccessFile& input, uint64_t valueOffset, bool bigEndian, FragmentWalk& walk) {
    walk = FragmentWalk{};
    uint64_t position = valueOffset;
    try {
        for (;;) {
            if (position > input.size || input.size - position < 8) {
                walk.how = FragmentWalkEnd::endOfFile;
                break;
            }
            if (walk.items.size() >= kMaxItems) {
                walk.how = FragmentWalkEnd::tooManyItems;
                break;
            }
            uint8_t header[8];
            if (!readFileRange(input, position, 8, header)) return false;
            const uint16_t group = readU16(header, bigEndian);
            const uint16_t element = readU16(header + 2, bigEndian);
            if (group != 0xFFFE || (element != 0xE000 && element != 0xE0DD)) {
                walk.how = FragmentWalkEnd::foreignTag;
                break;
            }
            position += 8;
            if (element == 0xE0DD) {
                walk.how = FragmentWalkEnd::delimiter;
                break;
            }
            const uint32_t length = readU32(header + 4, bigEndian);
            const uint64_t left = input.size - position;
            if (length == kUndefinedLength || length > left) {
                walk.items.push_back({position, clampLength(left)});
                position = input.size;
                walk.how = FragmentWalkEnd::truncatedItem;
                break;
            }
            walk.items.push_back({position, length});
            position += length;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    walk.end = position;
    return true;
}

bool readHeadToPixelData(const RandomAccessFile& input, uint64_t headLimit, PixelDataHead& head) {
    uint64_t size = std::min({input.size, kFirstHeadRead, headLimit});
    try {
        for (;;) {
            head.bytes.resize(static_cast<size_t>(size));
            if (!readFileRange(input, 0, size, head.bytes.data())) return false;
            head.file = DicomFile{};
            if (!loadDicomBytes(head.bytes, head.file) || head.file.transferSyntax.deflated) return false;
            head.pixelData = topLevelPixelData(head.file);
            if (head.pixelData != nullptr && head.pixelData->valueOffset <= size && head.pixelData->valueOffset >= 8) {
                return true;
            }
            if (size >= input.size || size >= headLimit) return false;
            size = std::min({input.size, size * 4, headLimit});
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool loadDicomHeadStreamed(const RandomAccessFile& input, uint64_t headLimit, DicomFile& file) {
    file = DicomFile{};
    if (input.handle == -1 || input.size > kMaxFileSize) return false;
    try {
        return parseHeadAndPixelElement(input, headLimit, file);
    } catch (const std::bad_alloc&) {
        file = DicomFile{};
        return false;
    }
}

}  // namespace velmora
