// The host's find command over the tags text.
#include <gtest/gtest.h>

#include "plugin/text_search.h"

namespace velmora {
namespace {

bool asciiWord(char16_t c) {
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// "rows" at 0, 11 (in "rowsx"), 17 and 27; "row" alone at 23.
const std::u16string kText = u"rows: 512\r\nrowsx rows\r\nrow rows";

size_t find(const std::u16string& needle, int flags, size_t start, size_t end) {
    TextMatch match;
    if (!searchText(kText, needle, flags, start, end, asciiWord, match)) return SIZE_MAX;
    EXPECT_EQ(match.length, needle.size());
    return match.start;
}

TEST(SearchText, ForwardsFromTheSelectionEnd) {
    EXPECT_EQ(find(u"rows", 0, 0, 0), 0u);
    EXPECT_EQ(find(u"rows", 0, 0, 4), 11u);
    EXPECT_EQ(find(u"rows", 0, 11, 15), 17u);
    EXPECT_EQ(find(u"rows", 0, 27, 31), SIZE_MAX);
    EXPECT_EQ(find(u"rows", kSearchFindFirst, 27, 31), 0u) << "find first starts at the top";
    EXPECT_EQ(find(u"rows", kSearchWholeWords, 0, 4), 17u) << "rowsx is not a whole word";
    EXPECT_EQ(find(u"512", kSearchWholeWords, 0, 0), 6u);
    EXPECT_EQ(find(u"", 0, 0, 0), SIZE_MAX);
    EXPECT_EQ(find(u"rows", 0, 0, 1000), SIZE_MAX);
}

TEST(SearchText, BackwardsFromBeforeTheSelectionStart) {
    EXPECT_EQ(find(u"rows", kSearchBackwards, 27, 31), 17u);
    EXPECT_EQ(find(u"rows", kSearchBackwards, 28, 31), 27u) << "a match may begin just before the selection";
    EXPECT_EQ(find(u"rows", kSearchBackwards, 17, 21), 11u);
    EXPECT_EQ(find(u"rows", kSearchBackwards, 0, 4), SIZE_MAX) << "nothing before position 0";
    EXPECT_EQ(find(u"rows", kSearchBackwards | kSearchFindFirst, 0, 4), 27u) << "the last occurrence";
    EXPECT_EQ(find(u"rows", kSearchBackwards | kSearchWholeWords, 17, 21), 0u) << "rowsx skipped";
    EXPECT_EQ(find(u"row", kSearchBackwards | kSearchWholeWords | kSearchFindFirst, 0, 0), 23u);
    EXPECT_EQ(find(u"rowsx", kSearchBackwards | kSearchWholeWords, 10, 10), SIZE_MAX);
}

}  // namespace
}  // namespace velmora
