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
    // Measured first, so that the result is allocated once at its size: one byte per unit, one
    // more from 80h, one more from 800h; a surrogate pair (two units of three) takes four.
    const size_t n = text.size();
    size_t bytes = n;
    bool surrogates = false;
    for (const char16_t c : text) {
        bytes += static_cast<size_t>(c >= 0x80) + static_cast<size_t>(c >= 0x800);
        surrogates |= (c & 0xF800) == 0xD800;
    }
    if (surrogates)
        for (size_t i = 0; i + 1 < n; ++i)
            if (text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                bytes -= 2;
                ++i;
            }
    std::string out(bytes, '\0');
    char* to = out.data();
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = text[i];
        if (c < 0x80) {
            *to++ = static_cast<char>(c);
            continue;
        }
        if (c < 0x800) {
            *to++ = static_cast<char>(0xC0 | (c >> 6));
            *to++ = static_cast<char>(0x80 | (c & 0x3F));
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && i + 1 < n && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
                c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00u);
                *to++ = static_cast<char>(0xF0 | (c >> 18));
                *to++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
                *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
                *to++ = static_cast<char>(0x80 | (c & 0x3F));
                continue;
            }
            c = 0xFFFD;  // a lone surrogate
        }
        *to++ = static_cast<char>(0xE0 | (c >> 12));
        *to++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        *to++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

std::u16string fromUtf8(std::string_view text) {
    std::u16string out;
    decodeUtf8(out, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return out;
}

// Unicode 15, 3.9 (table 3-7 and "U+FFFD Substitution of Maximal Subparts"): a lead byte and
// the continuation bytes that may still follow it form one unit of replacement; a byte that can
// start no sequence is replaced on its own. The Windows converter replaces the same way.
void decodeUtf8(std::u16string& out, const uint8_t* data, size_t count) {
    out.reserve(out.size() + count);
    size_t i = 0;
    while (i < count) {
        const uint8_t b0 = data[i];
        if (b0 < 0x80) {
            out += static_cast<char16_t>(b0);
            ++i;
            continue;
        }
        size_t need = 0;
        uint32_t c = 0;
        uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            need = 1;
            c = b0 & 0x1Fu;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            need = 2;
            c = b0 & 0x0Fu;
            if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
            if (b0 == 0xED) hi = 0x9F;  // no surrogates
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            need = 3;
            c = b0 & 0x07u;
            if (b0 == 0xF0) lo = 0x90;  // no overlong forms
            if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
        } else {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        size_t k = 1;
        for (; k <= need && i + k < count; ++k) {
            const uint8_t b = data[i + k];
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
            c = (c << 6) | (b & 0x3Fu);
        }
        if (k <= need) {
            out += u'\uFFFD';
            i += k;
            continue;
        }
        i += need + 1;
        if (c >= 0x10000) {
            c -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (c >> 10));
            out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
        } else {
            out += static_cast<char16_t>(c);
        }
    }
}

size_t decodeCut(uint32_t codePage, const uint8_t* data, size_t count, size_t begin, size_t limit) {
    if (codePage == 65001) {
        // A byte that continues no sequence starts one afresh on both sides of the cut.
        for (size_t cut = limit; cut > begin && limit - cut < 4; --cut)
            if ((data[cut] & 0xC0) != 0x80) return cut;
        // Four continuation bytes: the one at the limit belongs to no sequence before it.
        if (limit - begin > 3) return limit;
        // Only continuation bytes after the start: the sequence there ends within four bytes.
        for (size_t cut = limit + 1; cut < begin + 4 && cut < count; ++cut)
            if ((data[cut] & 0xC0) != 0x80) return cut;
        return begin + 4 < count ? begin + 4 : count;
    }
    if (codePage == 932 || codePage == 936 || codePage == 949 || codePage == 950 || codePage == 54936) {
        // Bytes below 30h are never a later byte of a valid character in these pages, but a
        // converter may swallow one after a lead byte of a broken character (Windows does). Two
        // such bytes in a row: the first is swallowed or stands alone, the second stands alone.
        for (size_t cut = limit; cut > begin + 1; --cut)
            if (data[cut] < 0x30 && data[cut - 1] < 0x30) return cut;
        return limit;
    }
    return limit;  // one byte per character
}

}  // namespace velmora
