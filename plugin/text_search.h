#pragma once
// Finding text in the tags view the way the host's find command asks for it.
#include <cstdint>
#include <string>

namespace velmora {

// The host's search flags.
inline constexpr int kSearchFindFirst = 1;
inline constexpr int kSearchMatchCase = 2;
inline constexpr int kSearchWholeWords = 4;
inline constexpr int kSearchBackwards = 8;

struct TextMatch {
    size_t start = 0;
    size_t length = 0;
};

// Searches `needle` in `text` (both already lower-cased by the caller unless matching case),
// forwards from the selection end or backwards from before the selection start (from the
// ends with find-first). isWordCharacter decides whole words. False: no match.
[[nodiscard]] bool searchText(const std::u16string& text, const std::u16string& needle, int flags,
                              size_t selectionStart, size_t selectionEnd, bool (*isWordCharacter)(char16_t),
                              TextMatch& match);

}  // namespace velmora
