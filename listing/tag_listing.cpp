#include "listing/tag_listing.h"

#include <charconv>
#include <cstdio>

#include "dicom/byte_order.h"
#include "dicom/text.h"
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

void appendAscii(std::u16string& out, std::string_view text) {
    for (char c : text) out += static_cast<char16_t>(static_cast<int16_t>(static_cast<int8_t>(c)));
}

void appendPiece(std::u16string& out, const std::u16string& piece) {
    out.append(piece, 0, piece.size() < kPieceLimit ? piece.size() : kPieceLimit);
}

void appendHex4(std::u16string& out, uint16_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (int shift = 12; shift >= 0; shift -= 4) out += static_cast<char16_t>(kDigits[(value >> shift) & 0xF]);
}

void appendTag(std::u16string& out, uint16_t group, uint16_t element) {
    out += u'(';
    appendHex4(out, group);
    out += u',';
    appendHex4(out, element);
    out += u')';
}

void appendUnsigned(std::u16string& out, uint64_t value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    appendAscii(out, std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

// printf "%.Ng" / "%.0f" in the C locale.
void appendNumber(std::u16string& out, double value, std::chars_format format, int precision) {
    char buffer[400];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format, precision);
    appendAscii(out, std::string_view(buffer, static_cast<size_t>(result.ptr - buffer)));
}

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

std::u16string numbersText(const DicomFile& file, const DataElement& e) {
    const std::vector<double> numbers = valueNumbers(file, &e);
    std::u16string out;
    const bool isFloat = vrIs(e, "FL"), isDouble = vrIs(e, "FD");
    const size_t shown = numbers.size() < kMaxNumbers ? numbers.size() : kMaxNumbers;
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) out += u'\\';
        if (isFloat)
            appendNumber(out, numbers[i], std::chars_format::general, 7);
        else if (isDouble)
            appendNumber(out, numbers[i], std::chars_format::general, 15);
        else
            appendNumber(out, numbers[i], std::chars_format::fixed, 0);
    }
    if (numbers.size() > kMaxNumbers) {
        std::u16string tail = u"\\... (";
        appendUnsigned(tail, numbers.size());
        tail += u" values)";
        appendPiece(out, tail);
    }
    return out;
}

std::u16string tagsText(const DicomFile& file, const DataElement& e) {
    const bool be = isMetaElement(file, &e) ? false : file.transferSyntax.bigEndian;
    const uint8_t* p = file.bytes.data() + e.valueOffset;
    std::u16string out;
    const size_t count = e.length / 4;
    for (size_t i = 0; i < count && i < kMaxTags; ++i) {
        if (i > 0) out += u'\\';
        appendTag(out, readU16(p + 4 * i, be), readU16(p + 4 * i + 2, be));
    }
    return out;
}

std::u16string cleanText(const DicomFile& file, const DataElement& e) {
    const std::u16string raw = valueText(file, e);
    std::u16string out;
    out.reserve(raw.size());
    for (char16_t c : raw) {
        if (c == u'\r') continue;
        if (c == u'\n') {
            out += u"\\n";
        } else if (c == u'\f') {
            out += u"\\f";
        } else if (c == u'\t') {
            out += u' ';
        } else if (c < 0x20) {
            out += u'.';
        } else {
            out += c;
        }
    }
    if (out.size() > kTextLimit) {
        out.resize(kTextLimit);
        out += u" ...";
    }
    if (vrIs(e, "UI")) {
        if (const char* name = uidName(trimValue(valueBytes(file, e)))) {
            out += u"  = ";
            appendAscii(out, name);
        }
    }
    if (out.empty()) out = u"(empty)";
    return out;
}

std::u16string hexText(const DicomFile& file, const DataElement& e) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    const uint8_t* p = file.bytes.data() + e.valueOffset;
    const size_t shown = e.length < kMaxHexBytes ? e.length : kMaxHexBytes;
    std::u16string out;
    out.reserve(shown * 3 + 24);
    for (size_t i = 0; i < shown; ++i) {
        if (i > 0) out += u' ';
        out += static_cast<char16_t>(kDigits[p[i] >> 4]);
        out += static_cast<char16_t>(kDigits[p[i] & 0xF]);
    }
    if (e.length > kMaxHexBytes) {
        std::u16string tail = u" ... (";
        appendUnsigned(tail, e.length);
        tail += u" bytes)";
        appendPiece(out, tail);
    }
    return out;
}

void appendIndent(std::u16string& out, int depth) {
    for (int i = 0; i < depth; ++i) out += u"> ";
}

void appendPadded(std::u16string& out, const std::u16string& text, size_t width, bool right) {
    if (right)
        for (size_t i = text.size(); i < width; ++i) out += u' ';
    out += text;
    if (!right)
        for (size_t i = text.size(); i < width; ++i) out += u' ';
}

}  // namespace

namespace {

std::u16string valueDisplayThrowing(const DicomFile& file, const DataElement& e) {
    if (e.encapsulated) {
        std::u16string out = u"<encapsulated pixel data: ";
        appendUnsigned(out, e.fragments.size());
        out += u" fragment(s) incl. offset table, ";
        appendUnsigned(out, e.length);
        out += u" bytes>";
        return out;
    }
    if (vrIs(e, "SQ")) {
        std::u16string out = u"<sequence: ";
        appendUnsigned(out, e.items.size());
        out += u" item(s)>";
        return out;
    }
    if (e.length == 0) return u"(empty)";
    if (e.valueOffset > file.bytes.size() || e.length > file.bytes.size() - e.valueOffset) return u"<truncated>";
    if (vrIs(e, "AT")) return tagsText(file, e);
    if (hasNumberVr(e)) return numbersText(file, e);
    if (hasTextVr(e)) return cleanText(file, e);
    return hexText(file, e);
}

}  // namespace

std::u16string valueDisplay(const DicomFile& file, const DataElement& e) {
    try {
        return valueDisplayThrowing(file, e);
    } catch (...) {
        return {};
    }
}

void elementLines(const DicomFile& file, const DataElement& e, int depth, std::u16string& out) {
    std::u16string head;
    head.reserve(96);
    appendIndent(head, depth);
    appendTag(head, e.group, e.element);
    head += u' ';
    if (e.vr[0] == 0) {
        head += u"??";
    } else {
        head += static_cast<char16_t>(static_cast<int8_t>(e.vr[0]));
        head += static_cast<char16_t>(static_cast<int8_t>(e.vr[1]));
    }
    head += u' ';
    std::u16string length;
    if (e.undefinedLength)
        length = u"undef";
    else
        appendUnsigned(length, e.length);
    appendPadded(head, length, 6, true);
    head += u"  ";
    appendPadded(head, widenAscii(tagName(e.group, e.element)), 38, false);
    head += u" : ";
    appendPiece(out, head);
    out += valueDisplayThrowing(file, e);
    out += u"\r\n";

    if (vrIs(e, "SQ")) {
        int number = 1;
        for (const SequenceItem& item : e.items) {
            std::u16string line;
            appendIndent(line, depth);
            line += u"> (FFFE,E000) Item #";
            appendUnsigned(line, static_cast<uint64_t>(number++));
            line += u"  (";
            if (item.undefinedLength) {
                line += u"undefined length";
            } else {
                appendUnsigned(line, item.length);
                line += u" bytes";
            }
            line += u")\r\n";
            appendPiece(out, line);
            for (const DataElement& child : item.elements) elementLines(file, child, depth + 2, out);
        }
    }
    if (e.encapsulated) {
        for (size_t i = 0; i < e.fragments.size(); ++i) {
            std::u16string line;
            appendIndent(line, depth);
            line += u"> (FFFE,E000) ";
            if (i == 0) {
                line += u"BasicOffsetTable";
            } else {
                line += u"Fragment #";
                appendUnsigned(line, i);
            }
            line += u"  offset ";
            appendUnsigned(line, e.fragments[i].offset);
            line += u", ";
            appendUnsigned(line, e.fragments[i].length);
            line += u" bytes\r\n";
            appendPiece(out, line);
        }
    }
}

namespace {

std::u16string buildTagListingThrowing(const DicomFile& file, const std::u16string& path) {
    std::u16string out;
    out.reserve(512 + 100 * (file.elements.size() + file.metaElements.size()));
    out += u"DICOM file : ";
    out += path;
    out += u"\r\n";
    std::u16string line = u"File size  : ";
    appendUnsigned(line, file.fileSize);
    line += u" bytes\r\n";
    appendPiece(out, line);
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
    line = u"Encoding   : ";
    line += file.transferSyntax.explicitVr ? u"explicit" : u"implicit";
    line += u" VR, ";
    line += file.transferSyntax.bigEndian ? u"big" : u"little";
    line += u" endian";
    if (file.transferSyntax.deflated) line += u", deflated";
    line += u"\r\n";
    appendPiece(out, line);
    line = u"Charset    : code page ";
    appendUnsigned(line, file.codePage);
    line += u"\r\n";
    appendPiece(out, line);
    if (!file.warning.empty()) {
        out += u"WARNING    : ";
        out += file.warning;
        out += u" - the listing below is incomplete\r\n";
    }
    if (!file.metaElements.empty()) {
        out += u"\r\n=== File Meta Information ===\r\n";
        for (const DataElement& e : file.metaElements) elementLines(file, e, 0, out);
    }
    out += u"\r\n=== Data Set ===\r\n";
    for (const DataElement& e : file.elements) elementLines(file, e, 0, out);
    return out;
}

}  // namespace

std::u16string buildTagListing(const DicomFile& file, const std::u16string& path) {
    try {
        return buildTagListingThrowing(file, path);
    } catch (...) {
        return {};
    }
}

}  // namespace velmora
