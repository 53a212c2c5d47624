// Palette colour lookup tables: plain data (DICOM PS3.3 C.7.6.3.1.5/6) and segmented data
// (C.7.9.2), each colour with its own descriptor.
#include "pixel/image/palette_tables.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/checked_alloc.h"
#include "dicom/dicom_file.h"
#include "dicom/value_readers.h"

namespace velmora {
namespace {

constexpr uint16_t kImageGroup = 0x0028;

// The segment tokens of one table's data, read on demand and never past its end.
struct TokenReader {
    const uint8_t* data = nullptr;
    uint64_t byteCount = 0;
    SegmentTokens tokens = SegmentTokens::words;
    bool bigEndian = false;

    uint64_t size() const noexcept { return tokens == SegmentTokens::words ? byteCount / 2 : byteCount; }
    uint32_t at(uint64_t k) const noexcept {
        if (tokens == SegmentTokens::words) return readU16(data + 2 * k, bigEndian);
        // Bytes packed two to a 16-bit word, the first in the low byte: in a big endian file the
        // pair is swapped.
        const uint64_t swapped = k ^ 1u;
        return data[bigEndian && swapped < byteCount ? swapped : k];
    }
};

// num / den rounded to nearest, ties to even (den > 0).
int64_t roundedQuotient(int64_t num, int64_t den) noexcept {
    int64_t q = num / den;
    int64_t r = num % den;
    if (r < 0) {
        r += den;
        --q;
    }
    if (2 * r > den || (2 * r == den && (q & 1) != 0)) ++q;
    return q;
}

struct Expansion {
    const TokenReader* reader = nullptr;
    uint64_t entryCount = 0;
    uint64_t budget = 0;  // segments left to process; zero-length segments must not spin forever
    std::vector<uint16_t>* entries = nullptr;
};

// Expands segments from token `position`, at most segmentLimit of them (0: until the data ends).
// False when a segment cannot be followed: expansion ends there.
bool expandFrom(Expansion& x, uint64_t position, uint64_t segmentLimit, bool nested) {
    const TokenReader& r = *x.reader;
    std::vector<uint16_t>& out = *x.entries;
    const uint64_t n = r.size();
    uint64_t segments = 0;
    while (position + 1 < n && out.size() < x.entryCount && (segmentLimit == 0 || segments < segmentLimit)) {
        if (x.budget == 0) return false;
        --x.budget;
        ++segments;
        const uint64_t start = position;
        const uint32_t opcode = r.at(position);
        const uint64_t length = r.at(position + 1);
        position += 2;
        const uint64_t room = x.entryCount - out.size();
        if (opcode == 0) {
            // C.7.9.2.1 discrete: the entries themselves; a segment cut by the data's end keeps
            // what is there.
            const uint64_t present = std::min(length, n - position);
            const uint64_t take = std::min(present, room);
            for (uint64_t k = 0; k < take; ++k) out.push_back(static_cast<uint16_t>(r.at(position + k)));
            if (present < length) return false;
            position += length;
        } else if (opcode == 1) {
            // C.7.9.2.2 linear: a straight line from the previous entry to the end value.
            if (position >= n || out.empty()) return false;
            const int64_t y1 = r.at(position);
            ++position;
            const int64_t y0 = out.back();
            const uint64_t take = std::min(length, room);
            for (uint64_t k = 1; k <= take; ++k) {
                const int64_t step = roundedQuotient((y1 - y0) * static_cast<int64_t>(k), static_cast<int64_t>(length));
                out.push_back(static_cast<uint16_t>(y0 + step));
            }
        } else if (opcode == 2) {
            // C.7.9.2.3 indirect: `length` earlier segments again, from the offset that follows
            // (two words, least significant first; four bytes for byte tokens), counted in tokens
            // from the start of the data as the common toolkits read it.
            const uint64_t offsetTokens = r.tokens == SegmentTokens::words ? 2 : 4;
            if (nested || out.empty() || n - position < offsetTokens) return false;
            uint64_t offset = 0;
            if (r.tokens == SegmentTokens::words) {
                offset = uint64_t{r.at(position)} | (uint64_t{r.at(position + 1)} << 16);
            } else {
                for (uint64_t k = 0; k < 4; ++k) offset |= uint64_t{r.at(position + k)} << (8 * k);
            }
            position += offsetTokens;
            if (offset >= start) return false;  // itself, forward, or outside the data
            if (length > 0 && !expandFrom(x, offset, length, true)) return false;
        } else {
            return false;  // reserved opcode
        }
    }
    return true;
}

// A descriptor (PS3.3 C.7.6.3.1.5): entries (0 meaning 65536), first mapped value, bits per entry.
struct Descriptor {
    uint64_t entryCount = 0;
    int32_t firstMapped = 0;
    int32_t entryBits = 0;
};

bool readDescriptor(const DicomFile& file, const DataElement* element, Descriptor& descriptor) {
    if (element == nullptr) return false;
    const std::vector<double> numbers = valueNumbers(file, element);
    if (numbers.size() < 3) return false;
    const int32_t count = truncateToInt32(numbers[0]);
    if (count < 0 || count > 65536) return false;
    descriptor.entryCount = count == 0 ? 65536u : static_cast<uint64_t>(count);
    descriptor.firstMapped = truncateToInt32(numbers[1]);
    descriptor.entryBits = truncateToInt32(numbers[2]);
    return true;
}

// The bytes of an element's value that lie in the file buffer.
uint64_t valueBytesPresent(const DicomFile& file, const DataElement& element) {
    const uint64_t size = file.bytes.size();
    if (element.valueOffset >= size) return 0;
    return std::min<uint64_t>(element.length, size - element.valueOffset);
}

bool readPlainTable(const DicomFile& file, const DataElement& element, const Descriptor& descriptor,
                    PaletteChannel& channel) {
    const uint64_t present = valueBytesPresent(file, element);
    const uint8_t* data = file.bytes.data() + (present > 0 ? element.valueOffset : 0);
    // 16-bit entries when the value holds two bytes per entry, or when the descriptor says more
    // than 8 bits (a short table of 16-bit entries).
    const bool wide = uint64_t{element.length} >= 2 * descriptor.entryCount || descriptor.entryBits > 8;
    const uint64_t count = std::min(descriptor.entryCount, wide ? present / 2 : present);
    if (count == 0 || !resizeChecked(channel.entries, count)) return false;
    const bool bigEndian = file.transferSyntax.bigEndian;
    for (uint64_t k = 0; k < count; ++k) {
        if (!wide) {
            channel.entries[k] = data[k];
            continue;
        }
        const uint32_t value = readU16(data + 2 * k, bigEndian);
        // 16-bit cells of entries up to 8 bits keep them in the low byte.
        channel.entries[k] = static_cast<uint8_t>(descriptor.entryBits > 8 ? value >> 8 : value & 0xFFu);
    }
    return true;
}

bool readSegmentedTable(const DicomFile& file, const DataElement& element, const Descriptor& descriptor,
                        PaletteChannel& channel) {
    const uint64_t present = valueBytesPresent(file, element);
    if (present == 0) return false;
    const bool wide = descriptor.entryBits > 8;
    std::vector<uint16_t> expanded;
    try {
        expandSegmentedTable(file.bytes.data() + element.valueOffset, present,
                             wide ? SegmentTokens::words : SegmentTokens::bytes, file.transferSyntax.bigEndian,
                             static_cast<uint32_t>(descriptor.entryCount), expanded);
    } catch (...) {
        return false;  // no memory for at most 65536 entries
    }
    if (expanded.empty() || !resizeChecked(channel.entries, expanded.size())) return false;
    for (size_t k = 0; k < expanded.size(); ++k) {
        channel.entries[k] = static_cast<uint8_t>(wide ? expanded[k] >> 8 : expanded[k] & 0xFFu);
    }
    return true;
}

}  // namespace

void expandSegmentedTable(const uint8_t* data, uint64_t byteCount, SegmentTokens tokens, bool bigEndian,
                          uint32_t entryCount, std::vector<uint16_t>& entries) {
    if (data == nullptr || byteCount == 0 || entryCount == 0) return;
    const TokenReader reader{data, byteCount, tokens, bigEndian};
    Expansion x;
    x.reader = &reader;
    x.entryCount = entries.size() + uint64_t{entryCount};
    // Each segment that yields anything yields an entry; a sound table needs no more segments
    // than entries, so this only ends data that loops on empty segments.
    x.budget = 2 * uint64_t{entryCount} + 1024;
    x.entries = &entries;
    expandFrom(x, 0, 0, false);
}

bool readPaletteTables(const DicomFile& file, PaletteTables& tables) {
    tables = PaletteTables{};
    Descriptor red;
    if (!readDescriptor(file, findElement(file, kImageGroup, 0x1101), red)) return false;
    for (uint16_t c = 0; c < 3; ++c) {
        Descriptor descriptor = red;
        const DataElement* own = findElement(file, kImageGroup, static_cast<uint16_t>(0x1101 + c));
        if (own != nullptr && !readDescriptor(file, own, descriptor)) return false;
        PaletteChannel& channel = tables.channels[c];
        channel.firstMapped = descriptor.firstMapped;
        const DataElement* plain = findElement(file, kImageGroup, static_cast<uint16_t>(0x1201 + c));
        const DataElement* segmented = findElement(file, kImageGroup, static_cast<uint16_t>(0x1221 + c));
        const bool read = plain != nullptr       ? readPlainTable(file, *plain, descriptor, channel)
                          : segmented != nullptr ? readSegmentedTable(file, *segmented, descriptor, channel)
                                                 : false;
        if (!read) {
            tables = PaletteTables{};
            return false;
        }
    }
    tables.present = true;
    return true;
}

}  // namespace velmora
