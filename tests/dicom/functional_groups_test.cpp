// Which functional group item applies to a frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicom/file_reader.h"
#include "dicom/functional_groups.h"
#include "dicom/value_readers.h"
#include "support/dicom_builder.h"

namespace velmora {
namespace {

using test::Bytes;

// A Pixel Value Transformation item (0028,9145) holding Rescale Intercept `intercept`.
void rescaleMacro(Bytes& b, const std::string& intercept) {
    b.explicitHeader(0x0028, 0x9145, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
    b.explicitElement(0x0028, 0x1052, "DS", intercept);
    b.itemEnd().sequenceEnd();
}

// Shared groups with intercept "-5 ", per-frame groups of which item 0 holds "-1 " and item 1
// holds only a Pixel Measures macro; `perFrameItems` items in all.
DicomFile groupsFile(int perFrameItems) {
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    b.explicitHeader(0x5200, 0x9229, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
    rescaleMacro(b, "-5");
    b.itemEnd().sequenceEnd();
    b.explicitHeader(0x5200, 0x9230, "SQ", 0xFFFFFFFF);
    for (int i = 0; i < perFrameItems; ++i) {
        b.item(0xFFFFFFFF);
        if (i == 0) rescaleMacro(b, "-1");
        else {
            b.explicitHeader(0x0028, 0x9110, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
            b.explicitElement(0x0028, 0x0030, "DS", "0.5\\0.5 ");
            b.itemEnd().sequenceEnd();
        }
        b.itemEnd();
    }
    b.sequenceEnd();
    DicomFile f;
    EXPECT_TRUE(loadDicomBytes(b.data, f));
    return f;
}

double interceptFor(const DicomFile& f, int32_t frame) {
    const std::vector<DataElement>* item = frameMacroItem(f, frame, 0x0028, 0x9145);
    return item == nullptr ? 999.0 : attributeNumber(f, *item, 0x1052, 999.0);
}

TEST(FunctionalGroups, PerFrameItemFirstThenSharedThenNothing) {
    const DicomFile f = groupsFile(2);
    EXPECT_EQ(interceptFor(f, 0), -1.0);   // its own item
    EXPECT_EQ(interceptFor(f, 1), -5.0);   // its item lacks the macro: the shared one
    EXPECT_EQ(interceptFor(f, 7), -5.0);   // fewer per-frame items than frames
    EXPECT_EQ(interceptFor(f, -1), -5.0);
    // A one-frame file read out of a larger one counts its frame from the source's.
    DicomFile one = groupsFile(2);
    one.firstFrame = 1;
    EXPECT_EQ(interceptFor(one, 0), -5.0);
    one.firstFrame = 0;
    EXPECT_EQ(interceptFor(one, 0), -1.0);
    const std::vector<DataElement>* measures = frameMacroItem(f, 1, 0x0028, 0x9110);
    ASSERT_NE(measures, nullptr);
    EXPECT_EQ(valueNumbers(f, findInList(*measures, 0x0028, 0x0030)), (std::vector<double>{0.5, 0.5}));
    EXPECT_EQ(frameMacroItem(f, 0, 0x0028, 0x9110), nullptr);  // neither its own nor a shared one
    EXPECT_EQ(frameMacroItem(f, 0, 0x0028, 0x9132), nullptr);
}

TEST(FunctionalGroups, FileWithoutGroupsHasNoMacro) {
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    b.explicitElement(0x0028, 0x1052, "DS", "-1024 ");
    DicomFile f;
    ASSERT_TRUE(loadDicomBytes(b.data, f));
    EXPECT_EQ(frameMacroItem(f, 0, 0x0028, 0x9145), nullptr);
}

}  // namespace
}  // namespace velmora
