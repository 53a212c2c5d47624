#include <gtest/gtest.h>

#include <clocale>
#include <cmath>

#include "dicom/file_reader.h"
#include "dicom/text.h"
#include "dicom/value_readers.h"
#include "support/dicom_builder.h"
#include "support/wine.h"

namespace velmora {
namespace {

using test::Bytes;

DicomFile load(const Bytes& b) {
    DicomFile f;
    EXPECT_TRUE(loadDicomBytes(b.data, f));
    return f;
}

TEST(FreshFile, HasDefaults) {
    const DicomFile f;
    EXPECT_EQ(f.codePage, 1252u);
    EXPECT_TRUE(f.transferSyntax.explicitVr);
    EXPECT_FALSE(f.transferSyntax.bigEndian);
    EXPECT_FALSE(f.transferSyntax.deflated);
    EXPECT_FALSE(f.hasPreamble);
    EXPECT_EQ(f.fileSize, 0u);
    EXPECT_TRUE(f.warning.empty());
}

TEST(ValueNumbers, BinaryVrsTakeWholeValuesOnly) {
    struct Case {
        const char* vr;
        std::string value;
        std::vector<double> expected;
    };
    const std::vector<Case> cases = {
        {"US", std::string("\x01\x00\x02\x00\x03", 5), {1, 2}},
        {"SS", std::string("\xFF\xFF\x00\x80", 4), {-1, -32768}},
        {"UL", std::string("\x01\x00\x00\x80", 4), {2147483649.0}},
        {"SL", std::string("\xFE\xFF\xFF\xFF", 4), {-2}},
        {"FL", std::string("\x00\x00\xC0\x3F", 4), {1.5}},
        {"FD", std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F\x00", 7), {}},
        {"FD", std::string("\x00\x00\x00\x00\x00\x00\xF8\x3F\x00\x00\x00\x00\x00\x00\x00\xC0", 16), {1.5, -2.0}},
        {"OW", std::string("\x34\x12", 2), {0x1234}},
        {"OB", std::string("\x34\x12", 2), {}},
        {"DS", "1.5\\\\2 ", {1.5, 2.0}},
        {"DS", " 3 \\abc", {3.0, 0.0}},
        {"IS", "12\\-7\\", {12, -7}},
        {"DS", "+1e2\\ \\-2.5E-1", {100, -0.25}},
    };
    for (const Case& c : cases) {
        Bytes b;
        b.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 100");
        b.explicitElement(0x0011, 0x1010, c.vr, c.value);
        const DicomFile f = load(b);
        ASSERT_EQ(f.elements.size(), 2u) << c.vr;
        EXPECT_EQ(valueNumbers(f, &f.elements[1]), c.expected) << c.vr << " " << c.value;
    }
}

// The numbers of a DS element holding text, in a file with a single-byte character set.
std::vector<double> decimalStringNumbers(const std::string& text) {
    Bytes b;
    b.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 100");
    std::string v = text;
    if (v.size() % 2) v += ' ';
    b.explicitElement(0x0028, 0x1052, "DS", v);
    const DicomFile f = load(b);
    if (f.elements.size() != 2) return {};
    return valueNumbers(f, &f.elements[1]);
}

// A part with no leading number is 0.0, as atof gives it: a sign alone does not make it -0.0;
// a number that is zero keeps its sign.
TEST(ValueNumbers, SignWithoutNumberGivesPlainZero) {
    struct Case {
        std::string value;
        bool negativeZero;
    };
    const std::vector<Case> cases = {{"-abc", false}, {"-", false}, {"- 5", false}, {"-.", false},
                                     {"+x", false},   {"-0", true}, {"-0.0e3", true}};
    for (const Case& c : cases) {
        const std::vector<double> numbers = decimalStringNumbers(c.value);
        ASSERT_EQ(numbers.size(), 1u) << c.value;
        EXPECT_EQ(numbers[0], 0.0) << c.value;
        EXPECT_EQ(std::signbit(numbers[0]), c.negativeZero) << c.value;
    }
}

// Decimal text is read with the "C" locale's decimal point even when the process has another
// locale (a host or another plug-in may set one): also numbers beyond the range of a double.
TEST(ValueNumbers, DecimalPointIsTheCLocalesWhateverTheProcessLocale) {
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    bool comma = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "German_Germany.1252", "German"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr && std::string(std::localeconv()->decimal_point) == ",") {
            comma = true;
            break;
        }
    }
    if (!comma) {
        std::setlocale(LC_NUMERIC, saved.c_str());
        GTEST_SKIP() << "no locale with a decimal comma installed";
    }
    struct Case {
        std::string value;
        double expected;
    };
    const std::vector<Case> cases = {{"1.5", 1.5},
                                     {"1.5e999", HUGE_VAL},
                                     {"-1.5e999", -HUGE_VAL},
                                     {"2.5e-400", 0.0},
                                     {"-2.5e-400", -0.0},
                                     {"1.25e-310", 1.25e-310}};
    std::vector<std::vector<double>> read;
    for (const Case& c : cases) read.push_back(decimalStringNumbers(c.value));
    std::setlocale(LC_NUMERIC, saved.c_str());  // before any check can end the test
    for (size_t i = 0; i < cases.size(); ++i) {
        ASSERT_EQ(read[i].size(), 1u) << cases[i].value;
        EXPECT_EQ(read[i][0], cases[i].expected) << cases[i].value;
        EXPECT_EQ(std::signbit(read[i][0]), std::signbit(cases[i].expected)) << cases[i].value;
    }
}

TEST(ValueNumbers, MetaGroupIsLittleEndianInBigEndianFile) {
    Bytes b = test::part10("1.2.840.10008.1.2.2");
    b.explicitElement(0x0002, 0x0011, "UL", std::string("\x10\x00\x00\x00", 4));
    b.bigEndian = true;
    b.explicitHeader(0x0008, 0x0010, "UL", 4).u32(16);
    b.explicitHeader(0x0028, 0x0010, "US", 2).u16(512);
    const DicomFile f = load(b);
    ASSERT_EQ(f.metaElements.size(), 2u);
    ASSERT_EQ(f.elements.size(), 2u);
    EXPECT_EQ(valueNumbers(f, &f.metaElements[1]), std::vector<double>{16});
    EXPECT_EQ(valueNumbers(f, &f.elements[0]), std::vector<double>{16});
    EXPECT_EQ(attributeNumber(f, f.elements, 0x0010, 0), 512);
    EXPECT_EQ(attributeNumber(f, f.elements, 0x0011, -3), -3);
}

TEST(ValueReaders, ValuePastEndOfBuffer) {
    Bytes b;
    b.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 100");
    b.explicitHeader(0x0010, 0x0010, "US", 8).u16(7);
    const DicomFile f = load(b);
    ASSERT_EQ(f.elements.size(), 2u);
    DataElement e = f.elements[1];
    e.length = 8;  // as declared, past the end
    EXPECT_EQ(valueBytes(f, e), std::string("\x07\x00", 2));
    EXPECT_TRUE(valueNumbers(f, &e).empty());
    e.valueOffset = f.bytes.size() + 1;
    EXPECT_TRUE(valueBytes(f, e).empty());
    EXPECT_TRUE(valueText(f, e).empty());
}

TEST(ValueText, CodePageOnlyForTextVrs) {
    Bytes b;
    b.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 126");
    b.explicitElement(0x0010, 0x0010, "PN", "\xE1\xE2 ");
    b.explicitElement(0x0008, 0x0060, "CS", "\xE1\xE2");
    const DicomFile f = load(b);
    EXPECT_EQ(f.codePage, 28597u);
    EXPECT_EQ(valueText(f, f.elements[1]), u"\u03B1\u03B2");  // Greek alpha beta
    EXPECT_EQ(valueText(f, f.elements[2]), u"\u00E1\u00E2");  // through 1252
}

TEST(ValueText, Utf8AndTrimming) {
    Bytes b;
    b.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 192");
    b.explicitElement(0x0010, 0x0010, "PN", std::string(" \xC3\xA9\0 ", 5));
    const DicomFile f = load(b);
    EXPECT_EQ(f.codePage, 65001u);
    EXPECT_EQ(valueText(f, f.elements[1]), u" \u00E9");
}

TEST(FindElement, DataSetBeforeMetaAndNoDescent) {
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    b.explicitElement(0x0002, 0x0016, "AE", "META");
    Bytes data;
    data.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 100");
    data.explicitElement(0x0002, 0x0016, "AE", "DATA");
    data.explicitHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
    data.explicitElement(0x0008, 0x1155, "UI", "1.2");
    data.itemEnd().sequenceEnd();
    b.data.insert(b.data.end(), data.data.begin(), data.data.end());
    const DicomFile f = load(b);
    const DataElement* e = findElement(f, 0x0002, 0x0016);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(valueBytes(f, *e), "DATA");
    ASSERT_NE(findElement(f, 0x0002, 0x0010), nullptr);
    EXPECT_EQ(findElement(f, 0x0008, 0x1155), nullptr);
    EXPECT_NE(findElement(f, 0x0008, 0x1140), nullptr);
}

TEST(TrimValue, Cases) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  a b  ", "a b"}, {std::string("1.2\0", 4), "1.2"}, {std::string("\0 x", 3), std::string("\0 x", 3)},
        {"   ", ""}, {"", ""}};
    for (const auto& [in, out] : cases) EXPECT_EQ(trimValue(in), out);
}

TEST(CodePages, Terms) {
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"", 1252},          {"ISO_IR 6", 1252},         {"ISO_IR 100", 28591}, {"ISO 2022 IR 100", 28591},
        {"iso_ir 100", 1252}, {"ISO_IR 101", 28592},      {"ISO_IR 144", 28595}, {"ISO_IR 127", 28596},
        {"ISO_IR 126", 28597}, {"ISO_IR 138", 28598},     {"ISO_IR 148", 28599}, {"ISO_IR 13", 932},
        {"ISO 2022 IR 87", 932}, {"ISO 2022 IR 159", 932}, {"ISO_IR 166", 874},  {"ISO_IR 192", 65001},
        {"GB18030", 54936},  {"GBK", 936},               {"ISO 2022 IR 149", 949}, {"ISO_IR 999", 1252},
        {"ISO 2022 IR 6", 1252}, {"ISO 2022 IR 101", 28592}, {"ISO_IR 109", 28593}, {"ISO 2022 IR 109", 28593},
        {"ISO_IR 110", 28594}, {"ISO 2022 IR 110", 28594}, {"ISO 2022 IR 144", 28595}, {"ISO 2022 IR 127", 28596},
        {"ISO 2022 IR 126", 28597}, {"ISO 2022 IR 138", 28598}, {"ISO 2022 IR 148", 28599}, {"ISO 2022 IR 13", 932},
        {"ISO 2022 IR 166", 874}, {"ISO 2022 IR 192", 1252}, {"ISO_IR 149", 1252}, {"GB18030 ", 1252}};
    for (const auto& [term, page] : cases) EXPECT_EQ(codePageForCharacterSet(term), page) << term;
}

TEST(CodePages, SpecificCharacterSetFirstNonEmptyTerm) {
    const std::vector<std::pair<std::string, uint32_t>> cases = {
        {"\\ISO 2022 IR 87", 932}, {"ISO 2022 IR 6\\ISO 2022 IR 87", 1252}, {" \\ISO_IR 100\\X", 1252}};
    for (const auto& [value, page] : cases) {
        Bytes b;
        std::string v = value;
        if (v.size() % 2) v += ' ';
        b.explicitElement(0x0008, 0x0005, "CS", v);
        const DicomFile f = load(b);
        EXPECT_EQ(f.codePage, page) << value;
    }
}

struct TextCase {
    const char* name;
    uint32_t page;
    std::string bytes;
    std::u16string expected;
};

const std::vector<TextCase>& textCases() {
    static const std::vector<TextCase> cases = {
        {"Page1252", 1252, "\x80\x81\xE9", u"\u20AC\u0081\u00E9"},
        {"Page28591", 28591, "\x80\xE9", u"\u0080\u00E9"},
        {"Page28592", 28592, "\xA1", u"\u0104"},
        {"Page28595", 28595, "\xB0", u"\u0410"},
        {"Utf8", 65001, "\xC3\xA9", u"\u00E9"},
        {"Utf8IllFormedByte", 65001, "a\xFFz", u"a\uFFFDz"},
        {"Page932", 932, "\x82\xA0", u"\u3042"},
        {"Page932EscapeIsPlainBytes", 932, "\x1B$B", u"\x1B$B"},
        {"Page949", 949, "\xB0\xA1", u"\uAC00"},
        {"Page936", 936, "\xC4\xE3", u"\u4F60"},
        {"Gb18030FourBytes", 54936, "\x81\x30\x81\x30", u"\u0080"},
        {"Page874", 874, "\xA1", u"\u0E01"},
        {"UnknownPageIs1252", 4242, "\xE9", u"\u00E9"},
        {"Empty", 1252, "", u""},
    };
    return cases;
}

class DecodeText : public ::testing::TestWithParam<size_t> {};

TEST_P(DecodeText, ConvertsAndFallsBack) {
    const TextCase& c = textCases()[GetParam()];
#ifdef _WIN32
    if (c.page == 54936 && test::runningUnderWine()) GTEST_SKIP() << "wine 8 has no GB18030 table";
#endif
    EXPECT_EQ(decodeText(c.page, reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()), c.expected)
        << c.page;
}

INSTANTIATE_TEST_SUITE_P(Cases, DecodeText, ::testing::Range<size_t>(0, textCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& info) { return textCases()[info.param].name; });

TEST(WidenAscii, SignExtends) { EXPECT_EQ(widenAscii("A\xE9"), std::u16string(u"A\uFFE9")); }

}  // namespace
}  // namespace velmora
