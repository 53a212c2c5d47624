// libFuzzer harness for the expansion of segmented palette tables: the first byte chooses the
// token layout, the byte order and the entry count, the rest is the table data. The expansion
// must stay within the entry count and return in bounded time whatever the segments say.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel/image/palette_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const velmora::SegmentTokens tokens =
        (data[0] & 1) != 0 ? velmora::SegmentTokens::bytes : velmora::SegmentTokens::words;
    const bool bigEndian = (data[0] & 2) != 0;
    static constexpr uint32_t kCounts[4] = {1, 256, 4096, 65536};
    const uint32_t entryCount = kCounts[(data[0] >> 2) & 3];
    // The table data in a vector of its own size, so that any read past it is caught.
    const std::vector<uint8_t> table(data + 1, data + size);
    std::vector<uint16_t> entries;
    velmora::expandSegmentedTable(table.data(), table.size(), tokens, bigEndian, entryCount, entries);
    if (entries.size() > entryCount) __builtin_trap();
    if (tokens == velmora::SegmentTokens::bytes) {
        for (const uint16_t e : entries) {
            if (e > 255) __builtin_trap();  // byte tokens give byte entries
        }
    }
    return 0;
}
