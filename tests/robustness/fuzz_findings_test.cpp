// Reproducers of what fuzzing found (fuzz/run-all.sh), each reduced to the input that shows it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dicom/dicom_file.h"
#include "pixel/codec/codec_dispatch.h"
#include "pixel/image/image_description.h"

namespace velmora {
namespace {

// A Deflated Image Frame (DICOM PS3.5 A.4.13) whose stream fails part-way gave false with the bytes
// inflated so far left in the output; a failed frame leaves none, as with every other codec.
TEST(FuzzFindings, FailedDeflatedFrameLeavesNoOutput) {
    struct Case {
        const char* name;
        std::vector<uint8_t> stream;
    };
    const Case cases[] = {
        // A stored block, not final, of two bytes; the stream ends after it.
        {"stored block, no final block", {0x00, 0x02, 0x00, 0xFD, 0xFF, 'a', 'b'}},
        // A final stored block cut short in its data.
        {"stored block cut short", {0x01, 0x04, 0x00, 0xFB, 0xFF, 'a', 'b'}},
        // A final stored block of five bytes, beyond the 2 x 2 frame and its pad byte.
        {"more than the frame", {0x01, 0x06, 0x00, 0xF9, 0xFF, 'a', 'b', 'c', 'd', 'e', 'f'}},
    };
    ImageDescription description;
    description.rows = 2;
    description.columns = 2;
    description.samplesPerPixel = 1;
    description.bitsAllocated = 8;
    for (const Case& c : cases) {
        DicomFile file;
        file.transferSyntax.uid = "1.2.840.10008.1.2.8.1";
        file.bytes = c.stream;
        const std::vector<FragmentRef> fragments{{0, static_cast<uint32_t>(c.stream.size())}};
        std::vector<uint8_t> output{1, 2, 3};
        EXPECT_FALSE(decodeEncapsulatedFrame(file, description, fragments, output)) << c.name;
        EXPECT_TRUE(output.empty()) << c.name;
    }
    // The sound frame of the same form decodes.
    DicomFile file;
    file.transferSyntax.uid = "1.2.840.10008.1.2.8.1";
    file.bytes = {0x01, 0x04, 0x00, 0xFB, 0xFF, 'a', 'b', 'c', 'd'};
    std::vector<uint8_t> output;
    ASSERT_TRUE(decodeEncapsulatedFrame(file, description, {{0, 9}}, output));
    EXPECT_EQ(output, (std::vector<uint8_t>{'a', 'b', 'c', 'd'}));
}

}  // namespace
}  // namespace velmora
