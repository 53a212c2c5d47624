#include "dicom/file_reader.h"

#include <array>
#include <cstddef>
#include <iterator>
#include <new>
#include <utility>

#include "base/byte_order.h"
#include "dicom/inflate.h"
#include "dicom/text.h"
#include "dicom/text_format.h"
#include "dicom/value_readers.h"
#include "dictionary/tag_dictionary.h"

namespace velmora {

namespace {

constexpr uint32_t kUndefined = 0xFFFFFFFFu;
constexpr int kMaxDepth = 25;

// The 34 VRs of DICOM PS3.5 6.2 known to the parser, as a 26 x 26 letter table.
struct VrTable {
    uint8_t known[26][26] = {};
    uint8_t longLength[26][26] = {};
    constexpr VrTable() {
        const char* all = "AEASATCSDADSDTFLFDISLOLTOBODOFOLOVOWPNSHSLSQSSSTSVTMUCUIULUNURUSUTUV";
        for (int i = 0; all[i] != 0; i += 2) known[all[i] - 'A'][all[i + 1] - 'A'] = 1;
        // PS3.5 7.1.2: these VRs have two reserved bytes and a 32-bit length.
        const char* wide = "OBODOFOLOVOWSQUNUCURUTSVUV";
        for (int i = 0; wide[i] != 0; i += 2) longLength[wide[i] - 'A'][wide[i + 1] - 'A'] = 1;
    }
};
constexpr VrTable kVrs;

bool isKnownVr(uint8_t a, uint8_t b) {
    return a >= 'A' && a <= 'Z' && b >= 'A' && b <= 'Z' && kVrs.known[a - 'A'][b - 'A'] != 0;
}

bool hasLongLength(uint8_t a, uint8_t b) { return kVrs.longLength[a - 'A'][b - 'A'] != 0; }

uint32_t clampLength(uint64_t n) { return n < kUndefined ? static_cast<uint32_t>(n) : kUndefined; }

void setVr(DataElement& e, const char* vr) {
    e.vr[0] = vr[0];
    e.vr[1] = vr[1];
    e.vr[2] = 0;
}

void replaceWarning(DicomFile& file, std::u16string text) { file.warning = std::move(text); }

void keepFirstWarning(DicomFile& file, std::u16string text) {
    if (file.warning.empty()) file.warning = std::move(text);
}

// The warning text with the byte offset in decimal appended.
std::u16string offsetText(const char16_t* prefix, uint64_t offset) {
    std::u16string text = prefix;
    appendUnsigned(text, offset);
    return text;
}

// Encapsulated pixel data (PS3.5 A.4): a list of items, each one fragment.
bool parseFragments(DicomFile& file, DataElement& e, uint64_t& position, uint64_t limit, bool bigEndian) {
    const uint8_t* b = file.bytes.data();
    e.encapsulated = true;
    position = e.valueOffset;
    while (position + 8 <= limit) {
        const uint16_t group = readU16(b + position, bigEndian);
        const uint16_t element = readU16(b + position + 2, bigEndian);
        if (group != 0xFFFE || (element != 0xE000 && element != 0xE0DD)) {
            replaceWarning(file, offsetText(u"Bad encapsulated pixel data item at offset ", position));
            e.length = clampLength(position - e.valueOffset);
            return false;
        }
        if (element == 0xE0DD) {
            position += 8;
            e.length = clampLength(position - e.valueOffset);
            return true;
        }
        const uint32_t itemLength = readU32(b + position + 4, bigEndian);
        position += 8;
        const uint64_t left = limit - position;
        if (itemLength == kUndefined || itemLength > left) {
            e.fragments.push_back({position, clampLength(left)});
            position = limit;
            replaceWarning(file, u"Truncated pixel data");
            e.length = clampLength(position - e.valueOffset);
            return false;
        }
        e.fragments.push_back({position, itemLength});
        position += itemLength;
    }
    e.length = clampLength(position - e.valueOffset);
    return true;
}

bool startsWithItemTag(const uint8_t* p) { return p[0] == 0xFE && p[1] == 0xFF && p[2] == 0x00 && p[3] == 0xE0; }

// The elements of an item are collected in one list per depth, reused from item to item, and
// then moved into a list of exactly their number: one allocation per item instead of one per
// doubling of its list.
using ScratchLists = std::array<std::vector<DataElement>, kMaxDepth + 2>;

bool parseItemsIn(DicomFile& file, DataElement& sequence, uint64_t& position, uint64_t limit, const ParseMode& mode,
                  int depth, uint32_t declaredLength, ScratchLists& scratch);

// Parses one item's elements at `depth` into `out`.
bool parseItemElements(DicomFile& file, uint64_t& position, uint64_t limit, std::vector<DataElement>& out,
                       const ParseMode& mode, int depth, ScratchLists& scratch);

bool parseElementsIn(DicomFile& file, uint64_t& position, uint64_t limit, std::vector<DataElement>& out,
                     const ParseMode& mode, int depth, ScratchLists& scratch) {
    if (depth >= kMaxDepth) {
        replaceWarning(file, u"Sequences nested too deeply");
        return false;
    }
    const bool be = mode.bigEndian;
    while (position + 8 <= limit) {
        const uint8_t* b = file.bytes.data();
        const uint64_t tagOffset = position;
        const uint16_t group = readU16(b + position, be);
        const uint16_t element = readU16(b + position + 2, be);
        if (mode.metaGroupOnly && group != 0x0002) return true;
        if (group == 0xFFFE) {
            if (element == 0xE00D) {
                position += 8;
                return true;
            }
            if (element == 0xE0DD) return true;
            keepFirstWarning(file, offsetText(u"Unexpected item tag at offset ", tagOffset));
            return false;
        }

        DataElement e;
        e.group = group;
        e.element = element;
        uint32_t length = 0;
        uint64_t valueOffset = 0;
        if (mode.explicitVr) {
            const uint8_t v0 = b[position + 4], v1 = b[position + 5];
            if (!isKnownVr(v0, v1)) {
                std::u16string text = offsetText(u"Invalid VR at offset ", tagOffset);
                text += u" (tag ";
                appendHex(text, group, 4);
                text += u',';
                appendHex(text, element, 4);
                text += u')';
                keepFirstWarning(file, std::move(text));
                return false;
            }
            e.vr[0] = static_cast<char>(v0);
            e.vr[1] = static_cast<char>(v1);
            if (hasLongLength(v0, v1)) {
                if (position + 12 > limit) {
                    replaceWarning(file, u"Truncated header");
                    return false;
                }
                length = readU32(b + position + 8, be);
                valueOffset = position + 12;
            } else {
                length = readU16(b + position + 6, be);
                valueOffset = position + 8;
            }
        } else {
            length = readU32(b + position + 4, be);
            valueOffset = position + 8;
            setVr(e, implicitVr(group, element));
            if (length == kUndefined && !(group == 0x7FE0 && element == 0x0010)) {
                setVr(e, "SQ");
            } else if (vrIs(e, "UN") && length >= 8 && valueOffset + 8 <= limit &&
                       readU16(b + valueOffset, be) == 0xFFFE && readU16(b + valueOffset + 2, be) == 0xE000) {
                setVr(e, "SQ");
            }
        }
        e.valueOffset = valueOffset;
        e.length = length;
        e.undefinedLength = length == kUndefined;

        if (group == 0x7FE0 && element == 0x0010 && e.undefinedLength) {
            const bool ok = parseFragments(file, e, position, limit, be);
            out.push_back(std::move(e));
            if (!ok) return false;
            continue;
        }

        const bool unknownWithItem =
            vrIs(e, "UN") && length >= 8 && valueOffset + 8 <= limit && startsWithItemTag(b + valueOffset);
        if (vrIs(e, "SQ") || e.undefinedLength || unknownWithItem) {
            ParseMode child = mode;
            if (vrIs(e, "UN")) {
                // PS3.5 6.2.2: a sequence of unknown VR is encoded implicit VR little endian.
                child.explicitVr = false;
                child.bigEndian = false;
            }
            setVr(e, "SQ");
            position = valueOffset;
            const bool ok = parseItemsIn(file, e, position, limit, child, depth, length, scratch);
            if (e.undefinedLength) e.length = clampLength(position - valueOffset);
            out.push_back(std::move(e));
            if (!ok) return false;
            continue;
        }

        const uint64_t left = limit - valueOffset;
        if (length > left) {
            e.length = static_cast<uint32_t>(left);
            position = limit;
            out.push_back(std::move(e));
            replaceWarning(file, u"Value truncated (file ends prematurely)");
            return false;
        }
        position = valueOffset + length;
        out.push_back(std::move(e));
    }
    return true;
}

bool parseItemsIn(DicomFile& file, DataElement& sequence, uint64_t& position, uint64_t limit, const ParseMode& mode,
                  int depth, uint32_t declaredLength, ScratchLists& scratch) {
    const bool definedLength = declaredLength != kUndefined;
    if (definedLength && sequence.valueOffset + declaredLength < limit) limit = sequence.valueOffset + declaredLength;
    bool result = true;
    while (position + 8 <= limit) {
        const uint8_t* b = file.bytes.data();
        const uint16_t group = readU16(b + position, mode.bigEndian);
        const uint16_t element = readU16(b + position + 2, mode.bigEndian);
        if (group != 0xFFFE || (element != 0xE000 && element != 0xE0DD)) {
            keepFirstWarning(file, offsetText(u"Bad sequence item at offset ", position));
            result = false;
            break;
        }
        if (element == 0xE0DD) {
            position += 8;
            break;
        }
        const uint32_t itemLength = readU32(b + position + 4, mode.bigEndian);
        position += 8;
        const uint64_t start = position;
        SequenceItem item;
        item.undefinedLength = itemLength == kUndefined;
        if (item.undefinedLength) {
            const bool ok = parseItemElements(file, position, limit, item.elements, mode, depth + 1, scratch);
            item.length = clampLength(position - start);
            sequence.items.push_back(std::move(item));
            if (!ok) {
                result = false;
                break;
            }
        } else {
            const uint64_t end = start + itemLength < limit ? start + itemLength : limit;
            uint64_t inner = start;
            // A problem inside a defined-length item stays inside it: the parse resumes after the item.
            (void)parseItemElements(file, inner, end, item.elements, mode, depth + 1, scratch);
            item.length = clampLength(end - start);
            position = end;
            sequence.items.push_back(std::move(item));
        }
    }
    if (definedLength) position = limit;
    return result;
}

bool parseItemElements(DicomFile& file, uint64_t& position, uint64_t limit, std::vector<DataElement>& out,
                       const ParseMode& mode, int depth, ScratchLists& scratch) {
    if (depth < 0 || static_cast<size_t>(depth) >= scratch.size())
        return parseElementsIn(file, position, limit, out, mode, depth, scratch);
    std::vector<DataElement>& list = scratch[static_cast<size_t>(depth)];
    list.clear();
    const bool ok = parseElementsIn(file, position, limit, list, mode, depth, scratch);
    out.assign(std::make_move_iterator(list.begin()), std::make_move_iterator(list.end()));
    list.clear();
    return ok;
}

}  // namespace

bool parseElements(DicomFile& file, uint64_t& position, uint64_t limit, std::vector<DataElement>& out,
                   const ParseMode& mode, int depth) {
    ScratchLists scratch;
    return parseElementsIn(file, position, limit, out, mode, depth, scratch);
}

bool parseItems(DicomFile& file, DataElement& sequence, uint64_t& position, uint64_t limit, const ParseMode& mode,
                int depth, uint32_t declaredLength) {
    ScratchLists scratch;
    return parseItemsIn(file, sequence, position, limit, mode, depth, declaredLength, scratch);
}

namespace {

bool parseLoadedBytes(DicomFile& file) {
    const uint64_t size = file.bytes.size();
    const uint8_t* b = file.bytes.data();
    uint64_t position = 0;
    bool explicitGuess = false;
    if (size >= 132 && b[128] == 'D' && b[129] == 'I' && b[130] == 'C' && b[131] == 'M') {
        file.hasPreamble = true;
        position = 132;
    } else {
        if (size < 8) return false;
        const uint16_t first = readU16(b, false);
        if (first != 0x0008 && first != 0x0002) return false;
        explicitGuess = isKnownVr(b[4], b[5]);
    }

    if (position + 8 <= size && readU16(b + position, false) == 0x0002) {
        ParseMode meta;
        meta.metaGroupOnly = true;
        (void)parseElements(file, position, size, file.metaElements, meta, 0);
    }

    for (const DataElement& e : file.metaElements)
        if (e.group == 0x0002 && e.element == 0x0010) file.transferSyntax.uid = trimValue(valueBytes(file, e));

    TransferSyntax& ts = file.transferSyntax;
    if (ts.uid == "1.2.840.10008.1.2") {
        ts.explicitVr = false;
    } else if (ts.uid == "1.2.840.10008.1.2.2") {
        ts.bigEndian = true;
    } else if (ts.uid == "1.2.840.10008.1.2.1.99") {
        ts.deflated = true;
    } else if (ts.uid.empty()) {
        if (file.hasPreamble)
            ts.explicitVr = position + 6 <= size && isKnownVr(b[position + 4], b[position + 5]);
        else
            ts.explicitVr = explicitGuess;
    }

    if (ts.deflated) {
        // The data set is inflated once, straight behind a copy of the bytes before it; the
        // compressed bytes are released when the new buffer takes their place.
        std::vector<uint8_t> inflated(file.bytes.begin(), file.bytes.begin() + static_cast<std::ptrdiff_t>(position));
        // The result is not checked: whatever inflated becomes the data set.
        (void)inflateDataSet(file.bytes.data() + position, size - position, inflated);
        file.bytes = std::move(inflated);
    }

    ParseMode mode;
    mode.explicitVr = ts.explicitVr;
    mode.bigEndian = ts.bigEndian;
    (void)parseElements(file, position, file.bytes.size(), file.elements, mode, 0);

    if (file.elements.empty() && file.metaElements.empty()) return false;
    if (!file.hasPreamble && file.elements.empty()) return false;

    const DataElement* charset = nullptr;
    for (const DataElement& e : file.elements)
        if (e.group == 0x0008 && e.element == 0x0005) { charset = &e; break; }
    if (charset == nullptr)
        for (const DataElement& e : file.metaElements)
            if (e.group == 0x0008 && e.element == 0x0005) { charset = &e; break; }
    if (charset != nullptr) {
        std::string term = trimValue(valueBytes(file, *charset));
        const size_t slash = term.find('\\');
        if (slash != std::string::npos) {
            std::string head = trimValue(term.substr(0, slash));
            term = head.empty() ? trimValue(term.substr(slash + 1)) : head;
        }
        file.codePage = codePageForCharacterSet(term);
    }
    return true;
}

}  // namespace

bool loadDicomBytes(std::vector<uint8_t> bytes, DicomFile& file) {
    file = DicomFile();
    file.fileSize = bytes.size();
    file.bytes = std::move(bytes);
    try {
        return parseLoadedBytes(file);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool loadDicomFile(const std::u16string& path, DicomFile& file) {
    file = DicomFile();
    try {
        if (!readWholeFile(path, file.bytes, file.fileSize)) return false;
        return parseLoadedBytes(file);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

FrameFragmentIndex frameFragmentIndexFromTable(const uint8_t* table, uint32_t tableLength, bool bigEndian,
                                               const FragmentRef* data, size_t dataCount, int32_t numberOfFrames) {
    FrameFragmentIndex index;
    if (dataCount == 0) return index;
    if (numberOfFrames <= 1) {
        index.emplace_back(data, data + dataCount);
        return index;
    }
    const auto frames = static_cast<uint64_t>(numberOfFrames);
    if (table != nullptr && tableLength == 4 * frames) {
        // PS3.5 A.4: the Basic Offset Table gives each frame's first item, relative to the first data item.
        std::vector<uint32_t> offsets(static_cast<size_t>(frames));
        for (size_t i = 0; i < offsets.size(); ++i) offsets[i] = readU32(table + 4 * i, bigEndian);
        index.resize(static_cast<size_t>(frames));
        const uint64_t base = data[0].offset;
        size_t j = 0;
        for (size_t k = 0; k < dataCount; ++k) {
            const uint64_t distance = data[k].offset - base;
            while (j + 1 < offsets.size() && distance >= offsets[j + 1]) ++j;
            index[j].push_back(data[k]);
        }
        return index;
    }
    if (dataCount == frames) {
        for (size_t k = 0; k < dataCount; ++k) index.push_back({data[k]});
        return index;
    }
    index.emplace_back(data, data + dataCount);
    return index;
}

FrameFragmentIndex buildFrameFragmentIndex(const DicomFile& file, const DataElement* pixelData, int32_t numberOfFrames) {
    if (pixelData == nullptr || !pixelData->encapsulated || pixelData->fragments.size() < 2) return {};
    const std::vector<FragmentRef>& all = pixelData->fragments;
    const FragmentRef& table = all[0];
    const bool tablePresent = table.offset + table.length <= file.bytes.size();
    return frameFragmentIndexFromTable(tablePresent ? file.bytes.data() + table.offset : nullptr, table.length,
                                       file.transferSyntax.bigEndian, all.data() + 1, all.size() - 1,
                                       numberOfFrames);
}

}  // namespace velmora
