#include "listing/tag_listing.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "base/byte_order.h"
#include "dicom/text.h"
#include "dicom/text_format.h"
#include "dicom/value_readers.h"
#include "dictionary/tag_dictionary.h"

namespace velmora {

namespace {

// Every formatted piece is limited like a 1024-unit printf buffer.
constexpr size_t kPieceLimit = 1023;
constexpr size_t kTextLimit = 2000;
constexpr size_t kMaxNumbers = 32;
constexpr size_t kMaxTags = 16;
constexpr size_t kMaxHexBytes = 32;
// Text values are decoded this many bytes at a time, so that a long value costs memory in
// proportion to what is shown, not to its length. A piece that a double-byte page cannot cut
// still decodes to more than kTextLimit units that are not dropped (one from every five bytes).
constexpr size_t kTextChunk = 16384;
// The up-front reservation of the listing: about one line per element, but never more than
// this many units however many elements the file claims; longer listings grow as they go.
constexpr size_t kUnitsPerElement = 100;
constexpr size_t kMaxReserve = size_t{1} << 24;
static_assert(kTextChunk / 5 > kTextLimit + 2);

// A piece of at most kPieceLimit units, written straight into the listing and cut at the end.
struct Piece {
    std::u16string& out;
    size_t start;

    explicit Piece(std::u16string& to) : out(to), start(to.size()) {}
    Piece(const Piece&) = delete;
    Piece& operator=(const Piece&) = delete;
    ~Piece() {
        if (out.size() - start > kPieceLimit) out.resize(start + kPieceLimit);
    }

    void put(char16_t c) { out.push_back(c); }
    void put(std::string_view text) { appendAscii(out, text); }
    void put(const char16_t* text) { out.append(text); }
    void hex4(uint16_t value) { appendHex(out, value, 4); }
    void tag(uint16_t group, uint16_t element) {
        put(u'(');
        hex4(group);
        put(u',');
        hex4(element);
        put(u')');
    }
    void number(uint64_t value) { appendUnsigned(out, value); }
    void indent(int depth) {
        for (int i = 0; i < depth; ++i) out.append(u"> ", 2);
    }
};

bool hasNumberVr(const DataElement& e) {
    return vrIs(e, "US") || vrIs(e, "SS") || vrIs(e, "UL") || vrIs(e, "SL") || vrIs(e, "FL") || vrIs(e, "FD");
}

bool hasTextVr(const DataElement& e) {
    static constexpr const char* kText[] = {"AE", "AS", "CS", "DA", "DS", "DT", "IS", "LO", "LT",
                                            "PN", "SH", "ST", "TM", "UC", "UI", "UR", "UT"};
    for (const char* vr : kText)
        if (vrIs(e, vr)) return true;
    return false;
}

// The VRs that valueText decodes through the file's code page.
bool hasCodePageVr(const DataElement& e) {
    return vrIs(e, "PN") || vrIs(e, "LO") || vrIs(e, "LT") || vrIs(e, "SH") || vrIs(e, "ST") || vrIs(e, "UC") ||
           vrIs(e, "UT");
}

// The caller has checked that the value lies wholly inside the buffer.
const uint8_t* valueData(const DicomFile& file, const DataElement& e) { return file.bytes.data() + e.valueOffset; }

bool readsLittleEndian(const DicomFile& file, const DataElement& e) {
    return isMetaElement(file, &e) || !file.transferSyntax.bigEndian;
}

// The numbers valueNumbers would give, but only the first kMaxNumbers of them are read.
void appendNumbers(const DicomFile& file, const DataElement& e, std::u16string& out) {
    const bool be = !readsLittleEndian(file, e);
    const uint8_t* p = valueData(file, e);
    const bool isFloat = vrIs(e, "FL"), isDouble = vrIs(e, "FD");
    const size_t width = isDouble ? 8 : (isFloat || vrIs(e, "UL") || vrIs(e, "SL")) ? 4 : 2;
    const size_t count = e.length / width;
    const size_t shown = count < kMaxNumbers ? count : kMaxNumbers;
    for (size_t i = 0; i < shown; ++i, p += width) {
        if (i > 0) out += u'\\';
        if (isFloat) {
            const uint32_t bits = readU32(p, be);
            float f;
            std::memcpy(&f, &bits, sizeof f);
            appendGeneral(out, static_cast<double>(f), 7);
        } else if (isDouble) {
            const uint64_t bits = readU64(p, be);
            double d;
            std::memcpy(&d, &bits, sizeof d);
            appendGeneral(out, d, 15);
        } else if (vrIs(e, "US")) {
            appendUnsigned(out, readU16(p, be));
        } else if (vrIs(e, "SS")) {
            appendInteger(out, static_cast<int16_t>(readU16(p, be)));
        } else if (vrIs(e, "UL")) {
            appendUnsigned(out, readU32(p, be));
        } else {
            appendInteger(out, static_cast<int32_t>(readU32(p, be)));
        }
    }
    if (count > kMaxNumbers) {
        Piece tail(out);
        tail.put(u"\\... (");
        tail.number(count);
        tail.put(u" values)");
    }
}

void appendTags(const DicomFile& file, const DataElement& e, std::u16string& out) {
    const bool be = !readsLittleEndian(file, e);
    const uint8_t* p = valueData(file, e);
    const size_t count = e.length / 4;
    Piece tags(out);
    for (size_t i = 0; i < count && i < kMaxTags; ++i) {
        if (i > 0) tags.put(u'\\');
        tags.tag(readU16(p + 4 * i, be), readU16(p + 4 * i + 2, be));
    }
}

// One-line cleaning of decoded text with the cut after kTextLimit units.
struct CleanText {
    std::u16string& out;
    size_t written = 0;
    bool cut = false;

    void emit(char16_t c) {
        if (written == kTextLimit) {
            cut = true;
            return;
        }
        out += c;
        ++written;
    }
    // False once the cut is certain: nothing after it can change the result.
    bool add(const std::u16string& units) {
        for (const char16_t c : units) {
            if (c == u'\r') continue;
            if (c == u'\n') {
                emit(u'\\');
                emit(u'n');
            } else if (c == u'\f') {
                emit(u'\\');
                emit(u'f');
            } else if (c == u'\t') {
                emit(u' ');
            } else if (c < 0x20) {
                emit(u'.');
            } else {
                emit(c);
            }
            if (cut) return false;
        }
        return true;
    }
};

// valueText, cleaned for one line. The value is decoded piece by piece, cut where the code page
// decodes both sides alone as it decodes them together, and decoding stops once the cut of the
// shown text is certain.
void appendText(const DicomFile& file, const DataElement& e, std::u16string& out) {
    const uint8_t* data = valueData(file, e);
    size_t n = e.length;
    while (n > 0 && (data[n - 1] == ' ' || data[n - 1] == 0)) --n;
    const uint32_t codePage = hasCodePageVr(e) ? file.codePage : 1252;
    const size_t start = out.size();
    CleanText clean{out};
    std::u16string units;
    for (size_t position = 0; position < n;) {
        const size_t limit = n - position > kTextChunk ? position + kTextChunk : n;
        const size_t cut = limit == n ? n : decodeCut(codePage, data, n, position, limit);
        units = decodeText(codePage, data + position, cut - position);
        if (!clean.add(units)) break;
        position = cut;
    }
    if (clean.cut) out += u" ...";
    if (vrIs(e, "UI")) {
        // trimValue of the raw bytes, looked up without a copy.
        std::string_view uid(reinterpret_cast<const char*>(data), e.length);
        while (!uid.empty() && (uid.back() == ' ' || uid.back() == '\0')) uid.remove_suffix(1);
        while (!uid.empty() && uid.front() == ' ') uid.remove_prefix(1);
        if (const char* name = uidName(uid)) {
            out += u"  = ";
            appendAscii(out, name);
        }
    }
    if (out.size() == start) out += u"(empty)";
}

void appendHexDump(const DicomFile& file, const DataElement& e, std::u16string& out) {
    static constexpr char16_t kDigits[] = u"0123456789ABCDEF";
    const uint8_t* p = valueData(file, e);
    const size_t shown = e.length < kMaxHexBytes ? e.length : kMaxHexBytes;
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) out += u' ';
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 0xF];
    }
    if (e.length > kMaxHexBytes) {
        Piece tail(out);
        tail.put(u" ... (");
        tail.number(e.length);
        tail.put(u" bytes)");
    }
}

void appendValueDisplay(const DicomFile& file, const DataElement& e, std::u16string& out) {
    if (e.encapsulated) {
        Piece piece(out);
        piece.put(u"<encapsulated pixel data: ");
        piece.number(e.fragments.size());
        piece.put(u" fragment(s) incl. offset table, ");
        piece.number(e.length);
        piece.put(u" bytes>");
        return;
    }
    if (vrIs(e, "SQ")) {
        Piece piece(out);
        piece.put(u"<sequence: ");
        piece.number(e.items.size());
        piece.put(u" item(s)>");
        return;
    }
    if (e.length == 0) {
        out += u"(empty)";
        return;
    }
    if (e.valueOffset > file.bytes.size() || e.length > file.bytes.size() - e.valueOffset) {
        // A value kept on disk (the pixel data of a file read frame by frame) shows the bytes
        // the buffer holds of it, when they are all the dump shows.
        const bool dumped = !vrIs(e, "AT") && !hasNumberVr(e) && !hasTextVr(e);
        const uint64_t shown = e.length < kMaxHexBytes ? e.length : kMaxHexBytes;
        if (dumped && e.valueOffset <= file.bytes.size() && shown <= file.bytes.size() - e.valueOffset) {
            appendHexDump(file, e, out);
        } else {
            out += u"<truncated>";
        }
        return;
    }
    if (vrIs(e, "AT")) return appendTags(file, e, out);
    if (hasNumberVr(e)) return appendNumbers(file, e, out);
    if (hasTextVr(e)) return appendText(file, e, out);
    appendHexDump(file, e, out);
}

// Elements in the tree below a list, for the up-front reservation.
size_t countElements(const std::vector<DataElement>& list) {
    size_t count = list.size();
    for (const DataElement& e : list) {
        count += e.items.size() + e.fragments.size();
        for (const SequenceItem& item : e.items) count += countElements(item.elements);
    }
    return count;
}

}  // namespace

std::u16string valueDisplay(const DicomFile& file, const DataElement& e) {
    try {
        std::u16string out;
        appendValueDisplay(file, e, out);
        return out;
    } catch (...) {
        return {};
    }
}

void elementLines(const DicomFile& file, const DataElement& e, int depth, std::u16string& out, size_t nameColumns) {
    {
        Piece head(out);
        head.indent(depth);
        head.tag(e.group, e.element);
        head.put(u' ');
        if (e.vr[0] == 0) {
            head.put(u"??");
        } else {
            head.put(std::string_view(e.vr, 2));
        }
        head.put(u' ');
        // "%6s": the length right-aligned in six columns.
        char digits[24];
        std::string_view length = "undef";
        if (!e.undefinedLength) {
            const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, e.length);
            length = std::string_view(digits, static_cast<size_t>(r.ptr - digits));
        }
        for (size_t i = length.size(); i < 6; ++i) head.put(u' ');
        head.put(length);
        head.put(u"  ");
        // "%-38s": the name left-aligned in 38 columns (or nameColumns, a longer name cut with
        // an ellipsis so that the value keeps its column).
        const std::string_view name = tagName(e.group, e.element);
        if (nameColumns < 4) nameColumns = 4;
        if (name.size() > nameColumns) {
            head.put(name.substr(0, nameColumns - 1));
            head.put(u'\u2026');
        } else {
            head.put(name);
            for (size_t i = name.size(); i < nameColumns; ++i) head.put(u' ');
        }
        head.put(u" : ");
    }
    appendValueDisplay(file, e, out);
    out += u"\r\n";

    if (vrIs(e, "SQ")) {
        uint32_t number = 1;
        for (const SequenceItem& item : e.items) {
            {
                Piece line(out);
                line.indent(depth);
                line.put(u"> (FFFE,E000) Item #");
                line.number(number++);
                line.put(u"  (");
                if (item.undefinedLength) {
                    line.put(u"undefined length");
                } else {
                    line.number(item.length);
                    line.put(u" bytes");
                }
                line.put(u")\r\n");
            }
            for (const DataElement& child : item.elements) elementLines(file, child, depth + 2, out, nameColumns);
        }
    }
    if (e.encapsulated) {
        for (size_t i = 0; i < e.fragments.size(); ++i) {
            Piece line(out);
            line.indent(depth);
            line.put(u"> (FFFE,E000) ");
            if (i == 0) {
                line.put(u"BasicOffsetTable");
            } else {
                line.put(u"Fragment #");
                line.number(i);
            }
            line.put(u"  offset ");
            line.number(e.fragments[i].offset);
            line.put(u", ");
            line.number(e.fragments[i].length);
            line.put(u" bytes\r\n");
        }
    }
}

namespace {

std::u16string composeTagListing(const DicomFile& file, const std::u16string& path, size_t nameColumns) {
    std::u16string out;
    const size_t elements = countElements(file.metaElements) + countElements(file.elements);
    const size_t estimate = elements < kMaxReserve / kUnitsPerElement ? elements * kUnitsPerElement : kMaxReserve;
    out.reserve(path.size() + 512 + estimate);
    out += u"DICOM file : ";
    out += path;
    out += u"\r\n";
    {
        Piece line(out);
        line.put(u"File size  : ");
        line.number(file.fileSize);
        line.put(u" bytes\r\n");
    }
    out += file.hasPreamble ? u"Preamble   : yes (128 bytes + DICM)\r\n" : u"Preamble   : no (raw dataset)\r\n";
    out += u"Transfer syntax: ";
    if (file.transferSyntax.uid.empty()) {
        out += u"(not specified)";
    } else {
        out += widenAscii(file.transferSyntax.uid);
        if (const char* name = uidName(file.transferSyntax.uid)) {
            out += u"  = ";
            appendAscii(out, name);
        }
    }
    out += u"\r\n";
    {
        Piece line(out);
        line.put(u"Encoding   : ");
        line.put(file.transferSyntax.explicitVr ? u"explicit" : u"implicit");
        line.put(u" VR, ");
        line.put(file.transferSyntax.bigEndian ? u"big" : u"little");
        line.put(u" endian");
        if (file.transferSyntax.deflated) line.put(u", deflated");
        line.put(u"\r\n");
    }
    {
        Piece line(out);
        line.put(u"Charset    : code page ");
        line.number(file.codePage);
        line.put(u"\r\n");
    }
    if (!file.warning.empty()) {
        out += u"WARNING    : ";
        out += file.warning;
        out += u" - the listing below is incomplete\r\n";
    }
    if (!file.metaElements.empty()) {
        out += u"\r\n=== File Meta Information ===\r\n";
        for (const DataElement& e : file.metaElements) elementLines(file, e, 0, out, nameColumns);
    }
    out += u"\r\n=== Data Set ===\r\n";
    for (const DataElement& e : file.elements) elementLines(file, e, 0, out, nameColumns);
    return out;
}

}  // namespace

std::u16string buildTagListing(const DicomFile& file, const std::u16string& path, size_t nameColumns) {
    try {
        return composeTagListing(file, path, nameColumns);
    } catch (...) {
        return {};
    }
}

size_t tagNameColumnsForWidth(int64_t viewColumns) {
    // "(gggg,eeee) VR length  " before the name, " : " after it.
    constexpr int64_t kBefore = 23;
    constexpr int64_t kAfter = 3;
    constexpr int64_t kValue = 24;
    const int64_t fits = viewColumns - kBefore - kAfter - kValue;
    return static_cast<size_t>(std::clamp<int64_t>(fits, 12, static_cast<int64_t>(kTagNameColumns)));
}

}  // namespace velmora
