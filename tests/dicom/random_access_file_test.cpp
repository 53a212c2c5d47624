#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "dicom/random_access_file.h"
#include "tests/pixel/file_fixtures.h"

namespace velmora {
namespace {

// Reads into a growing vector: what is kept, what is read, where it lands, and what fails. The
// file spans several of the reader's pieces, so a piece placed wrong shows.
TEST(RandomAccessFile, ReadsIntoAGrowingVector) {
    std::vector<uint8_t> content(600 * 1024 + 7);
    std::mt19937 random(5);
    for (uint8_t& byte : content) byte = static_cast<uint8_t>(random());
    const test::TempFile file(content);
    RandomAccessFile input;
    ASSERT_TRUE(openRandomAccessFile(file.name(), input));

    struct Case {
        const char* name;
        uint64_t offset;
        uint64_t count;
        size_t sizeBefore;  // of a vector filled with 0xEE
        uint64_t at;
        bool reads;
    };
    const uint64_t size = content.size();
    const Case cases[] = {
        {"the whole file into nothing", 0, size, 0, 0, true},
        {"appended after what is there", 1000, 300 * 1024, 10, 10, true},
        {"over the middle of a larger vector", 77, 100, 700 * 1024, 50, true},
        {"partly over, partly past the end", 5, 400 * 1024, 1000, 600, true},
        {"nothing", 3, 0, 4, 4, true},
        {"past the file's end", size - 10, 20, 0, 0, false},
        {"at a gap after the vector's end", 0, 10, 4, 5, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes(c.sizeBefore, 0xEE);
        const uint64_t readBefore = input.bytesRead;
        EXPECT_EQ(readFileInto(input, c.offset, c.count, bytes, c.at), c.reads) << c.name;
        EXPECT_EQ(input.bytesRead - readBefore, c.reads ? c.count : 0) << c.name;
        if (!c.reads) continue;
        const size_t end = static_cast<size_t>(c.at + c.count);
        ASSERT_EQ(bytes.size(), std::max(c.sizeBefore, end)) << c.name;
        for (size_t i = 0; i < bytes.size(); ++i) {
            const bool fromFile = i >= c.at && i < end;
            const uint8_t expected = fromFile ? content[static_cast<size_t>(c.offset + i - c.at)] : uint8_t{0xEE};
            if (bytes[i] != expected) {
                ADD_FAILURE() << c.name << ": byte " << i;
                break;
            }
        }
    }
}

}  // namespace
}  // namespace velmora
