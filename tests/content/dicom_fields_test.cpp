// The file-list fields: their values from built files, person names, and reading the head only.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/dicom_fields.h"
#include "dicom/file_reader.h"
#include "dicom/head_read.h"
#include "dicom/person_name.h"
#include "dicom/random_access_file.h"
#include "dicom/text.h"
#include "support/dicom_builder.h"

namespace velmora {
namespace {

using test::Bytes;

size_t fieldIndex(const std::string& name) {
    for (size_t i = 0; i < fieldCount(); ++i)
        if (name == fieldSpec(i)->name) return i;
    ADD_FAILURE() << "no field " << name;
    return fieldCount();
}

TEST(DicomFields, PersonNamesAsPeopleWriteThem) {
    const struct {
        const char16_t* stored;
        const char16_t* shown;
    } cases[] = {
        {u"Doe^John", u"Doe, John"},
        {u"Doe^John^Q^Dr.^Jr.", u"Dr. Doe, John Q, Jr."},
        {u"Doe", u"Doe"},
        {u"^John", u"John"},
        {u"Doe^^^^", u"Doe"},
        {u"Yamada^Tarou=\u5C71\u7530^\u592A\u90CE", u"Yamada, Tarou"},
        {u"=\u5C71\u7530^\u592A\u90CE", u"\u5C71\u7530, \u592A\u90CE"},  // ideographic group only
        {u" Doe ^ John ", u"Doe, John"},
        {u"", u""},
    };
    for (const auto& c : cases) EXPECT_EQ(readablePersonName(c.stored), c.shown) << toUtf8(c.stored);
}

// A small explicit little endian file with the given elements (tags ascending) and 16 bytes of
// pixel data.
DicomFile fileWith(const std::vector<std::pair<std::pair<uint16_t, uint16_t>, std::pair<const char*, std::string>>>& elements) {
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    for (const auto& [tag, value] : elements) b.explicitElement(tag.first, tag.second, value.first, value.second);
    b.explicitHeader(0x7FE0, 0x0010, "OW", 16);
    for (int i = 0; i < 16; ++i) b.u8(0);
    DicomFile f;
    EXPECT_TRUE(loadDicomBytes(b.data, f));
    return f;
}

TEST(DicomFields, ValuesByTypeAndTheirShownForm) {
    const DicomFile f = fileWith({
        {{0x0008, 0x0020}, {"DA", "20190305"}},
        {{0x0008, 0x0030}, {"TM", "071502.123 "}},
        {{0x0008, 0x0060}, {"CS", "CT"}},
        {{0x0010, 0x0030}, {"DA", "1950.12.01"}},  // the dotted form of older files
        {{0x0018, 0x0050}, {"DS", "1.25"}},
        {{0x0020, 0x0013}, {"IS", " 42 "}},
        {{0x0028, 0x0010}, {"US", std::string("\x00\x02", 2)}},
        {{0x0028, 0x0011}, {"US", std::string("\x80\x01", 2)}},
        {{0x0028, 0x1050}, {"DS", "40\\300 "}},
    });
    const struct {
        const char* field;
        bool present;
        const char16_t* text;
    } cases[] = {
        {"Study date", true, u"2019-03-05"},   {"Study time", true, u"07:15:02"},
        {"Modality", true, u"CT"},             {"Birth date", true, u"1950-12-01"},
        {"Slice thickness", true, u"1.25"},    {"Instance number", true, u"42"},
        {"Rows", true, u"512"},                {"Columns", true, u"384"},
        {"Rows x Columns", true, u"512 \u00D7 384"},
        {"Frames", true, u"1"},  // no Number of Frames: one frame
        {"Window centre", true, u"40"},        {"Patient name", false, u""},
        {"Transfer syntax", true, u"Explicit VR Little Endian"},
    };
    for (const auto& c : cases) {
        const FieldValue v = fieldValue(f, fieldIndex(c.field));
        EXPECT_EQ(v.present, c.present) << c.field;
        EXPECT_EQ(v.text, c.text) << c.field;
    }
    const FieldValue date = fieldValue(f, fieldIndex("Study date"));
    EXPECT_EQ(date.year * 10000 + date.month * 100 + date.day, 20190305);
    const FieldValue time = fieldValue(f, fieldIndex("Study time"));
    EXPECT_EQ(time.hour * 10000 + time.minute * 100 + time.second, 71502);
    EXPECT_EQ(fieldValue(f, fieldIndex("Instance number")).integer, 42);
    EXPECT_DOUBLE_EQ(fieldValue(f, fieldIndex("Window centre")).decimal, 40.0);
    EXPECT_FALSE(fieldValue(f, fieldCount()).present);
    EXPECT_EQ(fieldSpec(fieldCount()), nullptr);
}

TEST(DicomFields, MalformedValuesAreEmptyNotWrong) {
    const DicomFile f = fileWith({
        {{0x0008, 0x0020}, {"DA", "2019-3-5"}},
        {{0x0008, 0x0030}, {"TM", "2561"}},
        {{0x0010, 0x0030}, {"DA", "20191301"}},
        {{0x0020, 0x0013}, {"IS", "abc "}},
        {{0x0020, 0x1041}, {"DS", "1e999 "}},
        {{0x0028, 0x0008}, {"IS", "99999999999 "}},
    });
    for (const char* name : {"Study date", "Study time", "Birth date", "Instance number", "Slice location", "Frames"})
        EXPECT_FALSE(fieldValue(f, fieldIndex(name)).present) << name;
}

struct TempFile {
    std::filesystem::path path;
    explicit TempFile(const std::string& name) : path(std::filesystem::temp_directory_path() / name) {}
    ~TempFile() {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
};

TEST(DicomHead, LargeFileIsReadOnlyUpToItsPixelData) {
    // A header, then a 2 GB pixel data value that is a hole in a sparse file.
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    b.explicitElement(0x0008, 0x0060, "CS", "MR");
    b.explicitElement(0x0010, 0x0010, "PN", "Doe^Jane");
    Bytes pad;  // enough elements that the head needs more than the first read
    for (int i = 0; i < 300; ++i) pad.explicitElement(0x0018, 0x1000, "LO", std::string(200, 'x'));
    b.data.insert(b.data.end(), pad.data.begin(), pad.data.end());
    b.explicitElement(0x0028, 0x0010, "US", std::string("\x00\x04", 2));
    b.explicitHeader(0x7FE0, 0x0010, "OW", 0x80000000u);
    TempFile file("velmora_head_test.dcm");
    {
        std::ofstream out(file.path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(b.data.data()), static_cast<std::streamsize>(b.data.size()));
    }
    std::filesystem::resize_file(file.path, b.data.size() + 0x80000000ull);
    RandomAccessFile input;
    ASSERT_TRUE(openRandomAccessFile(fromUtf8(file.path.string()), input));
    DicomFile head;
    ASSERT_TRUE(loadDicomHead(input, kLastFieldGroup, head, 4096));
    EXPECT_LT(head.bytes.size(), 4 * b.data.size());  // grown in steps, far from the pixels
    EXPECT_EQ(head.fileSize, b.data.size() + 0x80000000ull);
    EXPECT_EQ(fieldValue(head, fieldIndex("Patient name")).text, u"Doe, Jane");
    EXPECT_EQ(fieldValue(head, fieldIndex("Rows")).integer, 1024);
}

TEST(DicomHead, OtherFilesCostOneRead) {
    TempFile file("velmora_head_other.bin");
    {
        std::ofstream out(file.path, std::ios::binary);
        const std::string block(1 << 20, 'Z');
        for (int i = 0; i < 4; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    RandomAccessFile input;
    ASSERT_TRUE(openRandomAccessFile(fromUtf8(file.path.string()), input));
    DicomFile head;
    EXPECT_FALSE(loadDicomHead(input, kLastFieldGroup, head));
    EXPECT_LE(head.bytes.size(), kHeadFirstRead);
    std::vector<FieldValue> values;
    EXPECT_FALSE(readFileFields(fromUtf8(file.path.string()), values));
    EXPECT_FALSE(readFileFields(u"/nonexistent/velmora.dcm", values));
    EXPECT_TRUE(values.empty());
}

}  // namespace
}  // namespace velmora
