// The one UTF-8 decoder (code page 65001 and fromUtf8) and cutting text for decoding in pieces.
#include "dicom/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace velmora {
namespace {

// Checks UTF-8 conversion in both directions and the cutting of encoded text into separately
// decodable pieces. Malformed UTF-8 goes through decodeText with code page 65001 and through
// fromUtf8, and both must give the same expected text. The cutting test builds random bytes per
// code page, asks decodeCut for a position, and compares the two decoded halves with the whole
// text decoded at once.
std::u16string decoded(const std::string& bytes) {
    return decodeText(65001, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

TEST(Utf8Decoding, IllFormedSequencesBecomeOneReplacementPerMaximalSubpart) {
    constexpr char16_t R = u'\uFFFD';
    struct Case {
        const char* name;
        std::string bytes;
        std::u16string text;
    };
    // A replacement covers the longest prefix that could still begin a valid character. F0 90 80
    // before 'A' is such a prefix and yields one, but E0 80 AF yields three, because E0 needs a
    // second byte of A0 to BF. Literals are split before a letter such as "A" since a hex escape
    // would absorb it as another digit.
    const std::vector<Case> cases = {
        {"well-formed, one to four bytes", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"a\u00E9\u20AC\U0001F600"},
        {"Unicode table 3-8", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
         {u'a', R, R, R, u'b', R, u'c', R, R, u'd'}},
        {"truncated three-byte sequence at the end", "x\xE2\x82", {u'x', R}},
        {"lead byte at the end", "x\xC2", {u'x', R}},
        {"truncated four-byte sequence before a letter", "\xF0\x90\x80" "A", {R, u'A'}},
        {"overlong two-byte form", "\xC0\xAF", {R, R}},
        {"overlong three-byte form", "\xE0\x80\xAF", {R, R, R}},
        {"encoded surrogate", "\xED\xA0\x80", {R, R, R}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {R, R, R, R}},
        {"lead bytes that start nothing", "\xF5\x80\xFF\xFE", {R, R, R, R}},
        {"lone continuation bytes", "\x80\xBF\x80", {R, R, R}},
        {"second byte out of its range, then a valid sequence", "\xE0\x9F\xC3\xA9", {R, R, u'\u00E9'}},
        {"NUL stays", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decoded(c.bytes), c.text);
        EXPECT_EQ(fromUtf8(c.bytes), c.text);
    }
}

TEST(Utf8Decoding, RoundTripsThroughToUtf8) {
    const std::u16string text = u"Gr\u00FC\u00DFe \u65E5\u672C \U0001F600 end";
    EXPECT_EQ(fromUtf8(toUtf8(text)), text);
    // A lone surrogate has no UTF-8 form: U+FFFD stands for it.
    EXPECT_EQ(toUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
    EXPECT_EQ(toUtf8(std::u16string(u"a\xDC00" u"b")), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(toUtf8(std::u16string(u"a\xD83D")), "a\xEF\xBF\xBD");
    // The first D83D is followed by another high surrogate, so it is replaced alone; the second
    // must still pair with DE00 to give U+1F600.
    EXPECT_EQ(toUtf8(std::u16string(u"\xD83D\xD83D\xDE00")), "\xEF\xBF\xBD\xF0\x9F\x98\x80");
    // These sit on the edges of the encoded lengths: 7F takes one byte, 80 and 7FF two, 800 and
    // FFFF three.
    EXPECT_EQ(toUtf8(u"\u007F\u0080\u07FF\u0800\uFFFF"), "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF");
}

// Random text of the kind each code page meets: valid characters, controls, and broken ones.
std::string randomText(uint32_t codePage, std::mt19937& rng, size_t units) {
    static const std::vector<std::string> utf8 = {"a", " ", "\r", "\n", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                                 "\x80", "\xE2\x82", "\xF0\x90", "\xC0", "\xFF"};
    static const std::vector<std::string> shiftJis = {"a", " ", "0", "\r", "\r\n", "\x82\xA0", "\x88\x9F", "\xB1", "\x82", "\xFF"};
    static const std::vector<std::string> gb18030 = {"a", " ", "\r\n", "0", "\x95\x32\x82\x36", "\xB0\xA1", "\x81\x30", "\x81"};
    static const std::vector<std::string> single = {"a", " ", "\r", "\x80", "\xE9", "\x9D"};
    const std::vector<std::string>& alphabet =
        codePage == 65001 ? utf8 : codePage == 932 ? shiftJis : codePage == 54936 ? gb18030 : single;
    std::string out;
    // Units are alphabet entries, not bytes, and neighbours may combine: E2 82 followed by 80
    // becomes a valid three-byte character.
    for (size_t i = 0; i < units; ++i) out += alphabet[rng() % alphabet.size()];
    return out;
}

TEST(DecodeCut, DecodingInPiecesEqualsDecodingTheWhole) {
    // The fixed seed repeats the same sequence of cases on each run, so a failure can be
    // reproduced.
    std::mt19937 rng(31);
    size_t compared = 0;
    for (uint32_t codePage : {65001u, 932u, 54936u, 1252u, 28592u}) {
        for (int round = 0; round < 300; ++round) {
            // At least two units give at least two bytes, which keeps the modulus for limit
            // nonzero and limit between 1 and size - 1.
            const std::string text = randomText(codePage, rng, rng() % 60 + 2);
            const auto* data = reinterpret_cast<const uint8_t*>(text.data());
            const size_t limit = rng() % (text.size() - 1) + 1;
            const size_t cut = decodeCut(codePage, data, text.size(), 0, limit);
            ASSERT_GT(cut, 0u);
            // UTF-8 may exceed a tiny limit, since a first character can need four bytes. For the
            // other pages cut stays below the text size, so reading data[cut] and data[cut - 1] is
            // in bounds.
            ASSERT_LE(cut, codePage == 65001 ? std::max<size_t>(limit, 4) : limit);
            // The double-byte pages have no place to cut in a run without two bytes below 30h.
            const bool placeFound =
                (codePage != 932 && codePage != 54936) || (data[cut] < 0x30 && data[cut - 1] < 0x30);
            // Trail bytes start at 40h in page 932 and at 30h in 54936, so two bytes below 30h
            // around the cut belong to no multibyte character. Without them the halves may decode
            // differently, and the round is not compared.
            if (!placeFound) continue;
            const std::u16string whole = decodeText(codePage, data, text.size());
            const std::u16string pieces =
                decodeText(codePage, data, cut) + decodeText(codePage, data + cut, text.size() - cut);
            EXPECT_EQ(pieces, whole) << "code page " << codePage << ", cut " << cut << " of " << text.size();
            ++compared;
        }
    }
    // Guards against skipping too much: the three pages that are never skipped supply 900
    // comparisons, so the double-byte pages must add at least 101.
    EXPECT_GT(compared, 1000u);
}

}  // namespace
}  // namespace velmora
