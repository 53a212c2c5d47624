#include "plugin/text_search.h"

namespace velmora {

namespace {

bool isWholeWord(const std::u16string& text, size_t start, size_t length, bool (*isWordCharacter)(char16_t)) {
    if (start > 0 && isWordCharacter(text[start - 1])) return false;
    const size_t after = start + length;
    return after >= text.size() || !isWordCharacter(text[after]);
}

}  // namespace

bool searchText(const std::u16string& text, const std::u16string& needle, int flags, size_t selectionStart,
                size_t selectionEnd, bool (*isWordCharacter)(char16_t), TextMatch& match) {
    if (needle.empty() || needle.size() > text.size()) return false;
    const bool wholeWords = (flags & kSearchWholeWords) != 0;
    if ((flags & kSearchBackwards) == 0) {
        size_t start = (flags & kSearchFindFirst) != 0 ? 0 : selectionEnd;
        while (start <= text.size()) {
            const size_t found = text.find(needle, start);
            if (found == std::u16string::npos) return false;
            if (!wholeWords || isWholeWord(text, found, needle.size(), isWordCharacter)) {
                match = {found, needle.size()};
                return true;
            }
            start = found + 1;
        }
        return false;
    }
    size_t limit = text.size();
    if ((flags & kSearchFindFirst) == 0) {
        if (selectionStart == 0) return false;
        limit = selectionStart - 1;
    }
    for (;;) {
        // rfind(needle, limit) finds the last occurrence that begins at or before limit and ends within the text.
        const size_t found = text.rfind(needle, limit);
        if (found == std::u16string::npos) return false;
        if (!wholeWords || isWholeWord(text, found, needle.size(), isWordCharacter)) {
            match = {found, needle.size()};
            return true;
        }
        if (found == 0) return false;
        limit = found - 1;
    }
}

}  // namespace velmora
