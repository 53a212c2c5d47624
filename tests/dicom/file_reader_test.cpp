#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>
#include <string>
#include <system_error>
#ifdef _WIN32
#include <windows.h>
#endif

#include "dicom/file_reader.h"
#include "dicom/text.h"
#include "dicom/value_readers.h"
#include "support/dicom_builder.h"

namespace velmora {
namespace {

using test::Bytes;

#ifdef _WIN32
// MinGW's std::filesystem::resize_file stops at 2 GiB; the system call sets any size.
void resizeFile(const std::filesystem::path& path, uint64_t size, std::error_code& error) {
    const HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    const bool ok = h != INVALID_HANDLE_VALUE && SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && SetEndOfFile(h);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    error = ok ? std::error_code() : std::error_code(static_cast<int>(GetLastError()), std::system_category());
}
#else
void resizeFile(const std::filesystem::path& path, uint64_t size, std::error_code& error) {
    std::filesystem::resize_file(path, size, error);
}
#endif

std::string narrow(const std::u16string& s) { return toUtf8(s); }

TEST(Layout, RecognisesOrRefuses) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool loads;
        bool explicitVr;
    };
    Bytes explicitBare;
    explicitBare.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 100");
    Bytes implicitBare;
    implicitBare.implicitElement(0x0008, 0x0005, "ISO_IR 100");
    Bytes bigFirst;
    bigFirst.bigEndian = true;
    bigFirst.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 100");
    std::vector<uint8_t> shortDicm(131, 0);
    shortDicm[128] = 'D';
    shortDicm[129] = 'I';
    shortDicm[130] = 'C';
    std::vector<uint8_t> dicm131 = shortDicm;
    dicm131[0] = 0x08;  // starts like a bare data set: group 0008, but the rest is junk
    const std::vector<Case> cases = {
        {"explicit bare", explicitBare.data, true, true},
        {"implicit bare", implicitBare.data, true, false},
        {"big endian first group", bigFirst.data, false, true},
        {"131 bytes with DICM too short for preamble", shortDicm, false, true},
        {"fewer than 8 bytes", {0x08, 0x00, 0x05}, false, true},
        {"empty", {}, false, true},
    };
    for (const Case& c : cases) {
        DicomFile f;
        EXPECT_EQ(loadDicomBytes(c.bytes, f), c.loads) << c.name;
        if (c.loads) {
            EXPECT_EQ(f.transferSyntax.explicitVr, c.explicitVr) << c.name;
            EXPECT_FALSE(f.hasPreamble) << c.name;
        }
    }
}

TEST(TransferSyntax, DecidesEncoding) {
    struct Case {
        std::string uid;
        bool explicitVr, bigEndian, deflated;
    };
    const std::vector<Case> cases = {
        {"1.2.840.10008.1.2", false, false, false},
        {std::string("1.2.840.10008.1.2\0", 18), false, false, false},
        {"1.2.840.10008.1.2.1", true, false, false},
        {"1.2.840.10008.1.2.2", true, true, false},
        {"1.2.840.10008.1.2.4.50", true, false, false},
        {"1.2.840.10008.1.2.1.99", true, false, true},
    };
    for (const Case& c : cases) {
        Bytes b = test::part10(c.uid);
        DicomFile f;
        ASSERT_TRUE(loadDicomBytes(b.data, f)) << c.uid;
        EXPECT_EQ(f.transferSyntax.uid, trimValue(c.uid));
        EXPECT_EQ(f.transferSyntax.explicitVr, c.explicitVr) << c.uid;
        EXPECT_EQ(f.transferSyntax.bigEndian, c.bigEndian) << c.uid;
        EXPECT_EQ(f.transferSyntax.deflated, c.deflated) << c.uid;
        EXPECT_TRUE(f.hasPreamble);
    }
}

TEST(TransferSyntax, Part10WithoutMetaGuessesFromVrBytes) {
    for (bool explicitVr : {true, false}) {
        Bytes b;
        b.data.assign(128, 0);
        b.raw("DICM");
        if (explicitVr)
            b.explicitElement(0x0008, 0x0060, "CS", "CT");
        else
            b.implicitElement(0x0008, 0x0060, "CT");
        DicomFile f;
        ASSERT_TRUE(loadDicomBytes(b.data, f));
        EXPECT_EQ(f.transferSyntax.explicitVr, explicitVr);
        ASSERT_EQ(f.elements.size(), 1u);
        EXPECT_EQ(valueBytes(f, f.elements[0]), "CT");
    }
}

TEST(Parser, WarningsAndWhatIsKept) {
    struct Case {
        const char* name;
        Bytes body;
        size_t elements;
        std::string warning;
    };
    Bytes badVr;
    badVr.explicitElement(0x0008, 0x0060, "CS", "CT");
    badVr.explicitElement(0x0010, 0x0010, "ZZ", "AB");
    Bytes truncatedHeader;
    truncatedHeader.explicitElement(0x0008, 0x0060, "CS", "CT");
    truncatedHeader.tag(0x7FE0, 0x0010).raw("OB").u16(0);
    Bytes truncatedValue;
    truncatedValue.explicitElement(0x0008, 0x0060, "CS", "CT");
    truncatedValue.explicitHeader(0x0010, 0x0010, "PN", 40).raw("Doe^John");
    Bytes strayItem;
    strayItem.explicitElement(0x0008, 0x0060, "CS", "CT");
    strayItem.item(0);
    Bytes strayDelimiter;
    strayDelimiter.explicitElement(0x0008, 0x0060, "CS", "CT");
    strayDelimiter.sequenceEnd();
    strayDelimiter.explicitElement(0x0010, 0x0010, "PN", "AB");
    Bytes badSequenceItem;
    badSequenceItem.explicitHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF);
    badSequenceItem.explicitElement(0x0008, 0x1150, "UI", "12");
    const std::vector<Case> cases = {
        {"invalid VR", badVr, 1, "Invalid VR at offset 170 (tag 0010,0010)"},
        {"truncated header", truncatedHeader, 1, "Truncated header"},
        {"truncated value", truncatedValue, 2, "Value truncated (file ends prematurely)"},
        {"stray item", strayItem, 1, "Unexpected item tag at offset 170"},
        {"stray delimiter ends silently", strayDelimiter, 1, ""},
        {"bad sequence item", badSequenceItem, 1, "Bad sequence item at offset 172"},
    };
    for (const Case& c : cases) {
        Bytes b = test::part10("1.2.840.10008.1.2.1");
        b.data.insert(b.data.end(), c.body.data.begin(), c.body.data.end());
        DicomFile f;
        ASSERT_TRUE(loadDicomBytes(b.data, f)) << c.name;
        EXPECT_EQ(f.elements.size(), c.elements) << c.name;
        EXPECT_EQ(narrow(f.warning), c.warning) << c.name;
    }
}

TEST(Parser, TruncatedValueKeepsPresentBytes) {
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    b.explicitHeader(0x0010, 0x0010, "PN", 40).raw("Doe^John");
    DicomFile f;
    ASSERT_TRUE(loadDicomBytes(b.data, f));
    ASSERT_EQ(f.elements.size(), 1u);
    EXPECT_EQ(f.elements[0].length, 8u);
    EXPECT_EQ(valueBytes(f, f.elements[0]), "Doe^John");
}

TEST(Parser, ImplicitVrFromDictionaryAndFallbacks) {
    Bytes b = test::part10("1.2.840.10008.1.2");
    b.implicitElement(0x0008, 0x0060, "CT");
    b.implicitElement(0x0009, 0x0010, "ACME");
    b.implicitElement(0x0009, 0x1001, "xy");
    b.implicitElement(0x0011, 0x0000, std::string(4, '\0'));
    b.implicitElement(0x6002, 0x3000, "ab");
    b.implicitElement(0x0098, 0x0010, "zz");
    DicomFile f;
    ASSERT_TRUE(loadDicomBytes(b.data, f));
    const std::vector<std::string> expected = {"CS", "LO", "UN", "UL", "OB", "UN"};
    ASSERT_EQ(f.elements.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(std::string(f.elements[i].vr), expected[i]) << i;
}

TEST(Parser, ImplicitUnknownWithItemBecomesSequence) {
    Bytes inner;
    inner.implicitElement(0x0008, 0x0060, "MR");
    Bytes b = test::part10("1.2.840.10008.1.2");
    b.tag(0x0009, 0x1001).u32(static_cast<uint32_t>(8 + inner.data.size())).item(static_cast<uint32_t>(inner.data.size()));
    b.data.insert(b.data.end(), inner.data.begin(), inner.data.end());
    b.tag(0x0009, 0x1002).u32(0xFFFFFFFF).item(0xFFFFFFFF);
    b.data.insert(b.data.end(), inner.data.begin(), inner.data.end());
    b.itemEnd().sequenceEnd();
    DicomFile f;
    ASSERT_TRUE(loadDicomBytes(b.data, f));
    ASSERT_EQ(f.elements.size(), 2u);
    for (const DataElement& e : f.elements) {
        EXPECT_STREQ(e.vr, "SQ");
        ASSERT_EQ(e.items.size(), 1u);
        ASSERT_EQ(e.items[0].elements.size(), 1u);
        EXPECT_STREQ(e.items[0].elements[0].vr, "CS");
    }
    EXPECT_EQ(f.elements[1].length, 8u + inner.data.size() + 8u + 8u);  // item, its data, both delimiters
    EXPECT_TRUE(f.warning.empty());
}

TEST(Parser, ExplicitUnknownSequenceIsImplicitLittleEndianInBigEndianFile) {
    Bytes b = test::part10("1.2.840.10008.1.2.2");
    Bytes body;
    body.bigEndian = true;
    body.explicitHeader(0x0009, 0x1001, "UN", 0xFFFFFFFF);
    Bytes inner;  // little endian, implicit VR
    inner.item(0xFFFFFFFF).implicitElement(0x0008, 0x0060, "CT").itemEnd().sequenceEnd();
    body.data.insert(body.data.end(), inner.data.begin(), inner.data.end());
    body.explicitHeader(0x0028, 0x0010, "US", 2).u16(0x0102);
    b.data.insert(b.data.end(), body.data.begin(), body.data.end());
    DicomFile f;
    ASSERT_TRUE(loadDicomBytes(b.data, f));
    ASSERT_EQ(f.elements.size(), 2u);
    EXPECT_STREQ(f.elements[0].vr, "SQ");
    ASSERT_EQ(f.elements[0].items.size(), 1u);
    ASSERT_EQ(f.elements[0].items[0].elements.size(), 1u);
    EXPECT_EQ(valueBytes(f, f.elements[0].items[0].elements[0]), "CT");
    EXPECT_EQ(valueNumbers(f, &f.elements[1]), std::vector<double>{0x0102});
    EXPECT_TRUE(f.warning.empty());
}

// Builds `levels` nested sequences, each with one item holding the next sequence.
Bytes nested(int levels, bool definedItems) {
    Bytes leaf;
    leaf.explicitElement(0x0008, 0x0060, "CS", "CT");
    Bytes current = leaf;
    for (int i = 0; i < levels; ++i) {
        Bytes s;
        s.explicitHeader(0x0040, 0xA730, "SQ", 0xFFFFFFFF);
        s.item(definedItems ? static_cast<uint32_t>(current.data.size()) : 0xFFFFFFFF);
        s.data.insert(s.data.end(), current.data.begin(), current.data.end());
        if (!definedItems) s.itemEnd();
        s.sequenceEnd();
        current = s;
    }
    return current;
}

int depthOf(const DataElement& e) {
    int d = 0;
    const DataElement* p = &e;
    while (vrIs(*p, "SQ") && !p->items.empty() && !p->items[0].elements.empty()) {
        ++d;
        p = &p->items[0].elements[0];
    }
    return d;
}

TEST(Parser, NestingLimit) {
    for (bool definedItems : {true, false}) {
        for (int levels : {24, 25}) {
            Bytes b = test::part10("1.2.840.10008.1.2.1");
            Bytes body = nested(levels, definedItems);
            b.data.insert(b.data.end(), body.data.begin(), body.data.end());
            b.explicitElement(0x0010, 0x0010, "PN", "AB");
            DicomFile f;
            ASSERT_TRUE(loadDicomBytes(b.data, f));
            SCOPED_TRACE(testing::Message() << "levels " << levels << " defined " << definedItems);
            if (levels == 24) {
                EXPECT_TRUE(f.warning.empty());
                EXPECT_EQ(f.elements.size(), 2u);
                EXPECT_EQ(depthOf(f.elements[0]), 24);
            } else {
                EXPECT_EQ(narrow(f.warning), "Sequences nested too deeply");
                // Defined-length items contain the problem; undefined ones end the whole parse.
                EXPECT_EQ(f.elements.size(), definedItems ? 2u : 1u);
            }
        }
    }
}

TEST(Encapsulated, FragmentsAndWarnings) {
    struct Case {
        const char* name;
        std::vector<uint32_t> itemLengths;  // data bytes written per item
        uint32_t lastClaim;                 // length claimed by the last item (0: as written)
        bool delimiter;
        size_t fragments;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"with delimiter", {0, 10, 6}, 0, true, 3, ""},
        {"no delimiter at end of file", {0, 10}, 0, false, 2, ""},
        {"last fragment claims too much", {0, 10}, 100, false, 2, "Truncated pixel data"},
    };
    for (const Case& c : cases) {
        Bytes b = test::part10("1.2.840.10008.1.2.4.50");
        b.explicitHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
        for (size_t i = 0; i < c.itemLengths.size(); ++i) {
            const bool last = i + 1 == c.itemLengths.size();
            b.item(last && c.lastClaim ? c.lastClaim : c.itemLengths[i]).raw(std::string(c.itemLengths[i], 'x'));
        }
        if (c.delimiter) b.sequenceEnd();
        DicomFile f;
        ASSERT_TRUE(loadDicomBytes(b.data, f)) << c.name;
        ASSERT_EQ(f.elements.size(), 1u);
        const DataElement& e = f.elements[0];
        EXPECT_TRUE(e.encapsulated);
        EXPECT_EQ(e.fragments.size(), c.fragments) << c.name;
        EXPECT_EQ(narrow(f.warning), c.warning) << c.name;
        EXPECT_EQ(e.valueOffset + e.length, f.bytes.size()) << c.name;
        EXPECT_EQ(e.fragments.back().offset + e.fragments.back().length, f.bytes.size() - (c.delimiter ? 8 : 0));
        EXPECT_TRUE(valueBytes(f, e).empty());
        EXPECT_TRUE(valueNumbers(f, &e).empty());
    }
}

TEST(Encapsulated, BadItemReplacesWarning) {
    Bytes b = test::part10("1.2.840.10008.1.2.4.50");
    b.explicitHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF).explicitElement(0x0008, 0x0060, "CS", "CT");
    DicomFile first;
    ASSERT_TRUE(loadDicomBytes(b.data, first));
    EXPECT_FALSE(first.warning.empty());
    Bytes c = test::part10("1.2.840.10008.1.2.4.50");
    c.explicitHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).item(0).tag(0x0008, 0x0060).u32(0);
    DicomFile f;
    ASSERT_TRUE(loadDicomBytes(c.data, f));
    EXPECT_EQ(narrow(f.warning), "Bad encapsulated pixel data item at offset " + std::to_string(c.data.size() - 8));
    EXPECT_EQ(f.elements[0].fragments.size(), 1u);
}

FrameFragmentIndex indexFor(int frames, const std::vector<uint32_t>& table, const std::vector<uint32_t>& sizes) {
    Bytes b = test::part10("1.2.840.10008.1.2.4.50");
    b.explicitHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).item(static_cast<uint32_t>(4 * table.size()));
    for (uint32_t t : table) b.u32(t);
    for (uint32_t s : sizes) b.item(s).raw(std::string(s, 'p'));
    b.sequenceEnd();
    static DicomFile f;
    EXPECT_TRUE(loadDicomBytes(b.data, f));
    return buildFrameFragmentIndex(f, &f.elements[0], frames);
}

std::vector<size_t> shape(const FrameFragmentIndex& index) {
    std::vector<size_t> out;
    for (const auto& frame : index) out.push_back(frame.size());
    return out;
}

TEST(FrameFragmentIndex, FromOffsetTable) {
    struct Case {
        const char* name;
        int frames;
        std::vector<uint32_t> table;
        std::vector<uint32_t> sizes;
        std::vector<size_t> shape;
    };
    // Items start at 0, 60, 100, 250 relative to the first: sizes 52, 32, 142 plus 8-byte headers.
    const std::vector<Case> cases = {
        {"offset table", 3, {0, 100, 250}, {52, 32, 142, 10}, {2, 1, 1}},
        {"one frame takes all", 1, {}, {4, 4, 4}, {3}},
        {"one fragment per frame", 3, {}, {4, 4, 4}, {1, 1, 1}},
        {"count mismatch: all in frame 1", 3, {}, {4, 4, 4, 4}, {4}},
        {"table of wrong size ignored", 2, {0}, {4, 4}, {1, 1}},
    };
    for (const Case& c : cases) EXPECT_EQ(shape(indexFor(c.frames, c.table, c.sizes)), c.shape) << c.name;
}

TEST(FrameFragmentIndex, OffsetTableReadInTheDataSetByteOrder) {
    // Big endian: the table's offsets 0, 100, 250 are stored most significant byte first.
    Bytes b = test::part10("1.2.840.10008.1.2.2");
    b.bigEndian = true;
    b.explicitHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF).item(12).u32(0).u32(100).u32(250);
    for (uint32_t s : {52u, 32u, 142u, 10u}) b.item(s).raw(std::string(s, 'p'));
    b.sequenceEnd();
    DicomFile f;
    ASSERT_TRUE(loadDicomBytes(b.data, f));
    ASSERT_EQ(f.elements.size(), 1u);
    ASSERT_EQ(f.elements[0].fragments.size(), 5u);
    EXPECT_TRUE(f.warning.empty());
    EXPECT_EQ(shape(buildFrameFragmentIndex(f, &f.elements[0], 3)), (std::vector<size_t>{2, 1, 1}));
}

TEST(FrameFragmentIndex, EmptyForNativeOrMissing) {
    DicomFile f;
    EXPECT_TRUE(buildFrameFragmentIndex(f, nullptr, 3).empty());
    DataElement native;
    EXPECT_TRUE(buildFrameFragmentIndex(f, &native, 3).empty());
}

TEST(LoadFile, MissingFileAndRealFile) {
    DicomFile f;
    EXPECT_FALSE(loadDicomFile(u"/nonexistent/file.dcm", f));
    ASSERT_TRUE(loadDicomFile(fromUtf8(VELMORA_SOURCE_DIR "/samples/ct_small.dcm"), f));
    EXPECT_EQ(f.fileSize, 39206u);
    EXPECT_TRUE(f.hasPreamble);
    EXPECT_EQ(f.codePage, 28591u);
    EXPECT_TRUE(f.warning.empty());
}

// Sparse files stand in for huge ones: nothing is written, only the size is set.
TEST(LoadFile, RefusesFilesTooLargeToHold) {
    struct Case {
        const char* name;
        uint64_t size;
        bool onlyOn32Bit;
    };
    const std::vector<Case> cases = {
        {"beyond the 7FFFFFFF00h limit", 0x7FFFFFFF01ull, false},
        {"buffer cannot be allocated in a 32-bit process", 0xC0000000ull, true},
    };
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "velmora_huge_test.dcm";
    for (const Case& c : cases) {
        if (c.onlyOn32Bit && sizeof(void*) != 4) continue;
        std::error_code error;
        if (std::FILE* created = std::fopen(path.string().c_str(), "wb")) std::fclose(created);
        resizeFile(path, c.size, error);
        if (error) {
            std::filesystem::remove(path, error);
            GTEST_SKIP() << "the file system cannot hold a sparse file of " << c.size << " bytes";
        }
        DicomFile f;
        EXPECT_FALSE(loadDicomFile(fromUtf8(path.string()), f)) << c.name;
        EXPECT_EQ(f.fileSize, c.size) << c.name;
        EXPECT_TRUE(f.bytes.empty()) << c.name;
        std::filesystem::remove(path, error);
    }
}

}  // namespace
}  // namespace velmora

// ---------------------------------------------------------------------------------------------
// Memory of a deflated data set: the resident peak of loading is the inflated data set and the
// file, not copies of them. Linux tells the peak through /proc (and can reset it); AddressSanitizer
// keeps freed memory, so the figure means nothing there.
#if defined(__linux__) && !defined(__SANITIZE_ADDRESS__)

namespace velmora {
namespace {

// A /proc/self/status figure in kilobytes; 0 when absent.
uint64_t statusKilobytes(const std::string& key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key + ":", 0) == 0) return std::strtoull(line.c_str() + key.size() + 1, nullptr, 10);
    return 0;
}

std::vector<uint8_t> deflateRawZlib(const std::vector<uint8_t>& data) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(LoadDeflated, ResidentPeakIsTheDataSetAndTheFile) {
    // 64 MB of 16-bit samples, smooth with a little noise: it deflates to about half.
    const uint32_t length = 64u << 20;
    Bytes dataSet;
    dataSet.explicitElement(0x0008, 0x0060, "CS", "OT");
    dataSet.explicitHeader(0x7FE0, 0x0010, "OW", length);
    std::mt19937 rng(3);
    for (uint32_t i = 0; i < length / 2; ++i) dataSet.u16(static_cast<uint16_t>(1000 + (i % 512) + (rng() & 7)));
    const size_t inflatedSize = dataSet.data.size();
    Bytes file = test::part10("1.2.840.10008.1.2.1.99");
    const size_t prefix = file.data.size();
    const std::vector<uint8_t> compressed = deflateRawZlib(dataSet.data);
    dataSet = Bytes();
    file.data.insert(file.data.end(), compressed.begin(), compressed.end());
    ASSERT_LT(compressed.size(), inflatedSize * 3 / 4);

    {
        std::ofstream reset("/proc/self/clear_refs");
        reset << "5";  // resets the resident peak to the present size
        reset.flush();
        if (!reset) GTEST_SKIP() << "the resident peak cannot be reset here";
    }
    const uint64_t before = statusKilobytes("VmRSS");
    DicomFile f;
    ASSERT_TRUE(loadDicomBytes(std::move(file.data), f));
    const uint64_t peak = statusKilobytes("VmHWM");
    ASSERT_GT(peak, 0u);
    EXPECT_EQ(f.bytes.size(), prefix + inflatedSize);
    ASSERT_EQ(f.elements.size(), 2u);
    EXPECT_EQ(f.elements[1].length, length);
    // The file was resident before; loading adds the inflated data set and a small constant.
    const uint64_t grownKilobytes = peak - before;
    EXPECT_LT(grownKilobytes, inflatedSize / 1024 + 16 * 1024) << "resident peak grew by " << grownKilobytes << " KB";
}

}  // namespace
}  // namespace velmora

#endif
