#pragma once
// Character sets: Specific Character Set term to code page, and bytes to UTF-16.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace velmora {

[[nodiscard]] uint32_t codePageForCharacterSet(const std::string& term);
// Decodes through the code page; an unusable code page falls back to 1252.
[[nodiscard]] std::u16string decodeText(uint32_t codePage, const uint8_t* data, size_t count);
// One code unit per byte, sign-extended (bytes 80h-FFh become FF80h-FFFFh).
[[nodiscard]] std::u16string widenAscii(std::string_view text);

// Platform converter: false when the code page is unknown to the system.
[[nodiscard]] bool convertCodePage(uint32_t codePage, const uint8_t* data, size_t count, std::u16string& out);

// UTF-16 to UTF-8 (for paths and the command-line front end); lone surrogates become U+FFFD.
[[nodiscard]] std::string toUtf8(std::u16string_view text);
[[nodiscard]] std::u16string fromUtf8(std::string_view text);
// The one UTF-8 decoder (code page 65001 and fromUtf8), appending to out: each maximal
// ill-formed subpart becomes one U+FFFD, as the Windows converter does.
void decodeUtf8(std::u16string& out, const uint8_t* data, size_t count);

// A place to cut `count` bytes of the code page for decoding in pieces, at or near `limit`
// (begin < limit < count; begin is a place found before, or 0): a position in (begin, count]
// where decoding the bytes before it and the bytes from it separately gives the text that
// decoding them together gives. It is at most limit, or for UTF-8 at most begin + 4 when the
// bytes after begin only continue a sequence. For the double-byte pages a run without two bytes
// below 30h in a row has no such place; limit is returned, and the text before the last
// character of the run still decodes as a whole (at least one unit from every five bytes).
[[nodiscard]] size_t decodeCut(uint32_t codePage, const uint8_t* data, size_t count, size_t begin, size_t limit);

}  // namespace velmora
