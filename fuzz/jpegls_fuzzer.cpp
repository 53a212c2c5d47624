// libFuzzer harness for decodeJpegLs alone: the frame attributes are taken from the stream's own
// SOF55 segment (when there is one) so that damaged scans get decoded rather than refused.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel/codec/builtin_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t rows = 1;
    int32_t columns = 1;
    int32_t components = 1;
    int32_t bitsAllocated = 8;
    for (size_t i = 0; i + 10 <= size; ++i) {
        if (data[i] == 0xFF && data[i + 1] == 0xF7) {
            bitsAllocated = data[i + 4] > 8 ? 16 : 8;
            rows = data[i + 5] << 8 | data[i + 6];
            columns = data[i + 7] << 8 | data[i + 8];
            components = data[i + 9];
            break;
        }
    }
    // Keep the frame small enough for many executions per second, and within what the input could
    // plausibly fill: a damaged header that declares a large frame over a few bytes of scan data
    // only decodes the same lines again from zero bits.
    const uint64_t samples = static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns) * static_cast<uint64_t>(components);
    if (samples > (1u << 16) || samples > 4096 + 16 * static_cast<uint64_t>(size)) return 0;
    if (size > 0 && data[size - 1] == 0x20) bitsAllocated = 32;  // now and then the 32-bit cell layout
    std::vector<uint8_t> output;
    const bool decoded = velmora::decodeJpegLs(data, size, bitsAllocated, rows, columns, components, output);
    const uint64_t expected = static_cast<uint64_t>(rows) * columns * components * (bitsAllocated / 8);
    if (decoded && output.size() != expected) __builtin_trap();
    if (!decoded && !output.empty()) __builtin_trap();
    return 0;
}
