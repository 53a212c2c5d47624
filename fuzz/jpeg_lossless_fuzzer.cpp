// libFuzzer harness for decodeJpegLossless: the first byte chooses Bits Allocated, the rest is the
// stream. Rows, columns and samples per pixel are taken from the stream's first SOF3 (so the
// decoder gets past the size check), limited to 2^16 samples; without one, 8 x 8 x 1.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel/codec/builtin_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static constexpr int32_t kBitsAllocated[8] = {16, 8, 16, 32, 12, 24, 16, 1};
    const int32_t bitsAllocated = kBitsAllocated[data[0] & 7];
    const uint8_t* stream = data + 1;
    const size_t count = size - 1;
    int32_t rows = 8;
    int32_t columns = 8;
    int32_t samples = 1;
    for (size_t i = 0; i + 9 < count; ++i) {
        if (stream[i] == 0xFF && stream[i + 1] == 0xC3) {
            rows = stream[i + 5] << 8 | stream[i + 6];
            columns = stream[i + 7] << 8 | stream[i + 8];
            samples = stream[i + 9];
            break;
        }
    }
    if (static_cast<uint64_t>(rows) * static_cast<uint64_t>(columns) * static_cast<uint64_t>(samples) > (1u << 16)) {
        return 0;
    }
    std::vector<uint8_t> output;
    const bool ok = velmora::decodeJpegLossless(stream, count, bitsAllocated, rows, columns, samples, output);
    const size_t expected = static_cast<size_t>(rows) * columns * samples * (bitsAllocated / 8);
    if (ok ? output.size() != expected : !output.empty()) __builtin_trap();
    return 0;
}
