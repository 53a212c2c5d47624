#include "dicom/text.h"

#include <array>

namespace velmora {

namespace {

struct CharsetRow {
    const char* term;
    uint32_t codePage;
};

// DICOM PS3.3 C.12.1.1.2 defined terms mapped to Windows code pages.
constexpr std::array<CharsetRow, 30> kCharsets{{
    {"", 1252}, {"ISO_IR 6", 1252}, {"ISO 2022 IR 6", 1252},
    {"ISO_IR 100", 28591}, {"ISO 2022 IR 100", 28591},
    {"ISO_IR 101", 28592}, {"ISO 2022 IR 101", 28592},
    {"ISO_IR 109", 28593}, {"ISO 2022 IR 109", 28593},
    {"ISO_IR 110", 28594}, {"ISO 2022 IR 110", 28594},
    {"ISO_IR 144", 28595}, {"ISO 2022 IR 144", 28595},
    {"ISO_IR 127", 28596}, {"ISO 2022 IR 127", 28596},
    {"ISO_IR 126", 28597}, {"ISO 2022 IR 126", 28597},
    {"ISO_IR 138", 28598}, {"ISO 2022 IR 138", 28598},
    {"ISO_IR 148", 28599}, {"ISO 2022 IR 148", 28599},
    {"ISO_IR 13", 932}, {"ISO 2022 IR 13", 932}, {"ISO 2022 IR 87", 932}, {"ISO 2022 IR 159", 932},
    {"ISO_IR 166", 874}, {"ISO 2022 IR 166", 874},
    {"ISO_IR 192", 65001}, {"GB18030", 54936}, {"GBK", 936},
}};

}  // namespace

uint32_t codePageForCharacterSet(const std::string& term) {
    for (const CharsetRow& row : kCharsets)
        if (term == row.term) return row.codePage;
    if (term == "ISO 2022 IR 149") return 949;
    return 1252;
}

std::u16string decodeText(uint32_t codePage, const uint8_t* data, size_t count) {
    if (count == 0) return {};
    std::u16string out;
    const bool converted = convertCodePage(codePage, data, count, out);
    if (converted && !out.empty()) return out;
    if (codePage == 1252) return converted ? out : std::u16string();
    return decodeText(1252, data, count);
}

std::u16string widenAscii(std::string_view text) {
    std::u16string out(text.size(), u'\0');
    for (size_t i = 0; i < text.size(); ++i)
        out[i] = static_cast<char16_t>(static_cast<int16_t>(static_cast<int8_t>(text[i])));
    return out;
}

std::string toUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00u);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::u16string fromUtf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto b0 = static_cast<uint8_t>(text[i]);
        uint32_t c = 0xFFFD;
        size_t need = 0;
        uint32_t min = 0;
        if (b0 < 0x80) { c = b0; }
        else if ((b0 & 0xE0) == 0xC0) { c = b0 & 0x1Fu; need = 1; min = 0x80; }
        else if ((b0 & 0xF0) == 0xE0) { c = b0 & 0x0Fu; need = 2; min = 0x800; }
        else if ((b0 & 0xF8) == 0xF0) { c = b0 & 0x07u; need = 3; min = 0x10000; }
        ++i;
        if (need > 0) {
            size_t k = 0;
            while (k < need && i < text.size() && (static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) {
                c = (c << 6) | (static_cast<uint8_t>(text[i]) & 0x3Fu);
                ++i;
                ++k;
            }
            if (k != need || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        }
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return out;
}

}  // namespace velmora
