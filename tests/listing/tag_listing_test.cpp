#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "dicom/file_reader.h"
#include "dicom/text.h"
#include "listing/tag_listing.h"
#include "support/dicom_builder.h"
#include "support/wine.h"

namespace velmora {
namespace {

using test::Bytes;

DicomFile loadBare(const Bytes& b) {
    DicomFile f;
    EXPECT_TRUE(loadDicomBytes(b.data, f));
    return f;
}

std::string display(const char* vr, const std::string& value, uint16_t group = 0x0011, uint16_t element = 0x1010) {
    Bytes b;
    b.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 100");
    b.explicitElement(group, element, vr, value);
    const DicomFile f = loadBare(b);
    EXPECT_EQ(f.elements.size(), 2u);
    return toUtf8(valueDisplay(f, f.elements.back()));
}

std::string repeatBytes(size_t n, char c) { return std::string(n, c); }

TEST(ValueDisplay, ByVr) {
    std::string us40;
    for (int i = 0; i < 40; ++i) us40 += std::string("\x01\x00", 2);
    std::string expected40;
    for (int i = 0; i < 32; ++i) expected40 += (i ? "\\" : "") + std::string("1");
    expected40 += "\\... (40 values)";
    std::string hex32;
    for (int i = 0; i < 32; ++i) hex32 += (i ? " " : "") + std::string("AB");
    struct Case {
        const char* vr;
        std::string value;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"US", us40, expected40},
        {"US", std::string("\xFF\xFF", 2), "65535"},
        {"SS", std::string("\x00\x80", 2), "-32768"},
        {"FL", std::string("\xCD\xCC\xCC\x3D", 4), "0.1"},
        {"FD", std::string("\x9A\x99\x99\x99\x99\x99\xB9\x3F", 8), "0.1"},
        {"FD", std::string("\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00", 10), "0"},
        {"OB", repeatBytes(40, '\xAB'), hex32 + " ... (40 bytes)"},
        {"OB", repeatBytes(32, '\xAB'), hex32},
        {"OW", std::string("\x34\x12", 2), "34 12"},
        {"UN", std::string("\x00\x01", 2), "00 01"},
        {"LO", "a\r\nb\tc\x01 ", "a\\nb c."},
        {"LT", "x\fy", "x\\fy"},
        {"LO", "    ", "(empty)"},
        {"SH", "", "(empty)"},
        {"UI", std::string("1.2.840.10008.1.2.4.50\0", 23), "1.2.840.10008.1.2.4.50  = JPEG Baseline (Process 1)"},
        {"UI", "1.2.3.4", "1.2.3.4"},
        {"AT", std::string("\x10\x00\x20\x00\x28\x00\x10\x00", 8), "(0010,0020)\\(0028,0010)"},
        {"AT", std::string("\x10\x00\x20\x00", 4), "(0010,0020)"},
    };
    for (const Case& c : cases) EXPECT_EQ(display(c.vr, c.value), c.expected) << c.vr;
}

TEST(ValueDisplay, LongTextIsCut) {
    const std::string text = display("UT", std::string(2100, 'z'));
    EXPECT_EQ(text, std::string(2000, 'z') + " ...");
}

TEST(ValueDisplay, ShortAtShowsNothing) {
    Bytes b;
    b.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 100");
    b.explicitHeader(0x0020, 0x5000, "AT", 3).raw("abc").u8(0);
    const DicomFile f = loadBare(b);
    DataElement e = f.elements[1];
    EXPECT_EQ(toUtf8(valueDisplay(f, e)), "");
    e.length = 100;  // declared past the end of the buffer
    EXPECT_EQ(toUtf8(valueDisplay(f, e)), "<truncated>");
}

TEST(ElementLines, NamesAndColumns) {
    struct Case {
        uint16_t group, element;
        const char* vr;
        std::string value;
        std::string line;
    };
    const std::vector<Case> cases = {
        {0x0009, 0x0010, "LO", "ACME", "(0009,0010) LO      4  PrivateCreator                         : ACME\r\n"},
        {0x0009, 0x1001, "OB", "ab", "(0009,1001) OB      2  PrivateData                            : 61 62\r\n"},
        {0x0098, 0x0010, "CS", "XY", "(0098,0010) CS      2  Unknown                                : XY\r\n"},
        {0x0018, 0x9240, "US", "", "(0018,9240) US      0  RFEchoTrainLength                      : (empty)\r\n"},
    };
    for (const Case& c : cases) {
        Bytes b;
        b.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 100");
        b.explicitElement(c.group, c.element, c.vr, c.value);
        const DicomFile f = loadBare(b);
        std::u16string out;
        elementLines(f, f.elements[1], 0, out);
        EXPECT_EQ(toUtf8(out), c.line);
    }
}

TEST(Listing, NarrowNameColumn) {
    Bytes b;
    b.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 100");
    b.explicitElement(0x0018, 0x9240, "US", "");
    b.explicitElement(0x0009, 0x0010, "LO", "ACME");
    const DicomFile f = loadBare(b);
    std::u16string out;
    elementLines(f, f.elements[1], 0, out, 12);
    elementLines(f, f.elements[2], 0, out, 14);
    EXPECT_EQ(out, u"(0018,9240) US      0  RFEchoTrain\u2026 : (empty)\r\n"
                   u"(0009,0010) LO      4  PrivateCreator : ACME\r\n");
    // As wide as a value of 24 characters allows, between 12 and 38.
    const std::pair<int64_t, size_t> widths[] = {{0, 12}, {60, 12}, {62, 12}, {70, 20}, {88, 38}, {200, 38}, {-5, 12}};
    for (const auto& [columns, name] : widths) EXPECT_EQ(tagNameColumnsForWidth(columns), name) << columns;
}

TEST(Listing, WorkedExample) {
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    b.explicitElement(0x0002, 0x0013, "SH", "VELMORA ");
    b.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 100");
    b.explicitHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
    b.explicitElement(0x0008, 0x1150, "UI", std::string("1.2.840.10008.5.1.4.1.1.2\0", 26));
    b.itemEnd().sequenceEnd();
    b.explicitElement(0x0010, 0x0010, "PN", "M\xFCller");
    b.explicitHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).item(0).item(4).raw("JPEG").sequenceEnd();
    DicomFile f;
    ASSERT_TRUE(loadDicomBytes(b.data, f));
    const std::string expected =
        "DICOM file : C:\\images\\x.dcm\r\n"
        "File size  : 318 bytes\r\n"
        "Preamble   : yes (128 bytes + DICM)\r\n"
        "Transfer syntax: 1.2.840.10008.1.2.1  = Explicit VR Little Endian\r\n"
        "Encoding   : explicit VR, little endian\r\n"
        "Charset    : code page 28591\r\n"
        "\r\n=== File Meta Information ===\r\n"
        "(0002,0010) UI     20  TransferSyntaxUID                      : 1.2.840.10008.1.2.1  = Explicit VR Little Endian\r\n"
        "(0002,0013) SH      8  ImplementationVersionName              : VELMORA\r\n"
        "\r\n=== Data Set ===\r\n"
        "(0008,0005) CS     10  SpecificCharacterSet                   : ISO_IR 100\r\n"
        "(0008,1140) SQ  undef  ReferencedImageSequence                : <sequence: 1 item(s)>\r\n"
        "> (FFFE,E000) Item #1  (undefined length)\r\n"
        "> > (0008,1150) UI     26  ReferencedSOPClassUID                  : 1.2.840.10008.5.1.4.1.1.2  = CT Image Storage\r\n"
        "(0010,0010) PN      6  PatientName                            : M\xC3\xBCller\r\n"
        "(7FE0,0010) OB  undef  PixelData                              : <encapsulated pixel data: 2 fragment(s) incl. offset table, 28 bytes>\r\n"
        "> (FFFE,E000) BasicOffsetTable  offset 298, 0 bytes\r\n"
        "> (FFFE,E000) Fragment #1  offset 306, 4 bytes\r\n";
    EXPECT_EQ(toUtf8(buildTagListing(f, u"C:\\images\\x.dcm")), expected);
    EXPECT_EQ(f.fileSize, 318u);
}

TEST(Listing, BareDataSetWithWarning) {
    Bytes b;
    b.explicitElement(0x0008, 0x0060, "CS", "MR");
    b.explicitHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).item(0).item(50).raw("xx");
    DicomFile f;
    ASSERT_TRUE(loadDicomBytes(b.data, f));
    const std::string text = toUtf8(buildTagListing(f, u"a.dcm"));
    EXPECT_NE(text.find("Preamble   : no (raw dataset)\r\nTransfer syntax: (not specified)\r\n"
                        "Encoding   : explicit VR, little endian\r\nCharset    : code page 1252\r\n"
                        "WARNING    : Truncated pixel data - the listing below is incomplete\r\n"
                        "\r\n=== Data Set ===\r\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(text.find("File Meta Information"), std::string::npos);
}

TEST(Listing, DeepNestingKeepsLineHeadBounded) {
    // 24 levels: the deepest head carries 48 indentation units and still fits in a formatted piece.
    Bytes leaf;
    leaf.explicitElement(0x0008, 0x0060, "CS", std::string(3000, 'q'));
    Bytes current = leaf;
    for (int i = 0; i < 24; ++i) {
        Bytes s;
        s.explicitHeader(0x0040, 0xA730, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
        s.data.insert(s.data.end(), current.data.begin(), current.data.end());
        s.itemEnd().sequenceEnd();
        current = s;
    }
    Bytes file;
    file.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 100");
    file.data.insert(file.data.end(), current.data.begin(), current.data.end());
    DicomFile f;
    ASSERT_TRUE(loadDicomBytes(file.data, f));
    EXPECT_TRUE(f.warning.empty());
    const std::u16string text = buildTagListing(f, u"deep.dcm");
    const std::string expectedHead = [] {
        std::string s;
        for (int i = 0; i < 48; ++i) s += "> ";
        return s + "(0008,0060) CS   3000  Modality                               : " + std::string(2000, 'q') + " ...\r\n";
    }();
    EXPECT_NE(toUtf8(text).find(expectedHead), std::string::npos);
}

}  // namespace
}  // namespace velmora

// ---------------------------------------------------------------------------------------------
// Memory of long values: the listing allocates in proportion to what it shows. The global
// operator new of this test program counts the bytes in use and their peak.

namespace velmora {
namespace {

std::atomic<size_t> bytesInUse{0};
std::atomic<size_t> peakInUse{0};
constexpr size_t kHeader = 16;  // keeps the alignment of the block

void* countedAllocate(size_t size) noexcept {
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) return nullptr;
    std::memcpy(block, &size, sizeof size);
    const size_t now = bytesInUse += size;
    size_t peak = peakInUse.load();
    while (now > peak && !peakInUse.compare_exchange_weak(peak, now)) {
    }
    return block + kHeader;
}

void countedRelease(void* p) noexcept {
    if (p == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(p) - kHeader;
    size_t size = 0;
    std::memcpy(&size, block, sizeof size);
    bytesInUse -= size;
    std::free(block);
}

}  // namespace
}  // namespace velmora

void* operator new(std::size_t size) {
    if (void* p = velmora::countedAllocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = velmora::countedAllocate(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return velmora::countedAllocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return velmora::countedAllocate(size); }
void operator delete(void* p) noexcept { velmora::countedRelease(p); }
void operator delete[](void* p) noexcept { velmora::countedRelease(p); }
void operator delete(void* p, std::size_t) noexcept { velmora::countedRelease(p); }
void operator delete[](void* p, std::size_t) noexcept { velmora::countedRelease(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { velmora::countedRelease(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { velmora::countedRelease(p); }

namespace velmora {
namespace {

// The most bytes the listing of one value may hold at once, whatever the value's length.
constexpr size_t kListingMemory = 512 * 1024;

struct LongValue {
    const char* name;
    bool implicitVr;
    std::string charset;  // Specific Character Set value, empty for none
    uint16_t group, element;
    const char* vr;     // explicit VR only
    std::string unit;   // repeated to fill the value
    size_t length;
    std::u16string expected;
};

std::u16string repeated(const std::u16string& unit, size_t times) {
    std::u16string out;
    for (size_t i = 0; i < times; ++i) out += unit;
    return out;
}

// Lists the value and checks what is shown and the memory it took.
void expectShownInBoundedMemory(const LongValue& c) {
    SCOPED_TRACE(c.name);
    DicomFile f;
    {
        std::string value;
        value.reserve(c.length);
        while (value.size() + c.unit.size() <= c.length) value += c.unit;
        if (c.unit == "\r") value.back() = 'y';
        Bytes b;
        if (c.implicitVr) {
            b.implicitElement(0x0008, 0x0060, "OT");
            b.implicitElement(c.group, c.element, value);
        } else {
            if (!c.charset.empty()) b.explicitElement(0x0008, 0x0005, "CS", c.charset);
            b.explicitElement(0x0008, 0x0060, "CS", "OT");
            b.explicitElement(c.group, c.element, c.vr, value);
        }
        ASSERT_TRUE(loadDicomBytes(std::move(b.data), f));
    }
    const DataElement& e = f.elements.back();
    ASSERT_EQ(e.length, c.length - c.length % c.unit.size());
    const size_t before = bytesInUse.load();
    peakInUse.store(before);
    const std::u16string shown = valueDisplay(f, e);
    const size_t used = peakInUse.load() - before;
    EXPECT_EQ(shown, c.expected);
    EXPECT_LT(used, kListingMemory);
}

TEST(ValueDisplay, LongValuesTakeMemoryForWhatIsShown) {
    std::u16string numbers;
    for (int i = 0; i < 32; ++i) numbers += i == 0 ? u"7" : u"\\7";
    std::u16string doubles;
    for (int i = 0; i < 32; ++i) doubles += i == 0 ? u"0.5" : u"\\0.5";
    const std::string half("\x00\x00\x00\x00\x00\x00\xE0\x3F", 8);
    const size_t mb = size_t{1} << 20;
    const std::vector<LongValue> cases = {
        {"100 MB of text", false, "ISO_IR 100", 0x0040, 0xA160, "UT", "x", 100 * mb, repeated(u"x", 2000) + u" ..."},
        {"carriage returns only, then one letter", false, "", 0x0040, 0xA160, "UT", "\r", 16 * mb, u"y"},
        {"UTF-8 letters of two bytes", false, "ISO_IR 192", 0x0040, 0xA160, "UT", "\xC3\xA9", 16 * mb,
         repeated(u"\u00E9", 2000) + u" ..."},
        {"Shift-JIS without a byte below 30h", false, "\\ISO 2022 IR 87", 0x0040, 0xA160, "UT", "\x82\xA0", 16 * mb,
         repeated(u"\u3042", 2000) + u" ..."},
        {"a UID far longer than any known one", true, "", 0x0008, 0x0018, "", "1.", 16 * mb, repeated(u"1.", 1000) + u" ..."},
        {"decimal strings", true, "", 0x0028, 0x0030, "", "1\\", 16 * mb, repeated(u"1\\", 1000) + u" ..."},
        {"unsigned shorts", true, "", 0x0028, 0x0010, "", std::string("\x07\x00", 2), 16 * mb,
         numbers + u"\\... (8388608 values)"},
        {"doubles", true, "", 0x0018, 0x9089, "", half, 16 * mb, doubles + u"\\... (2097152 values)"},
    };
    for (const LongValue& c : cases) expectShownInBoundedMemory(c);
}

TEST(ValueDisplay, LongGb18030TextTakesMemoryForWhatIsShown) {
#ifdef _WIN32
    if (test::runningUnderWine()) GTEST_SKIP() << "wine 8 has no GB18030 table";
#endif
    expectShownInBoundedMemory({"GB18030 four-byte characters", false, "GB18030", 0x0040, 0xA160, "UT",
                                "\x95\x32\x82\x36", size_t{16} << 20, repeated(u"\U00020000", 1000) + u" ..."});
}

}  // namespace
}  // namespace velmora
