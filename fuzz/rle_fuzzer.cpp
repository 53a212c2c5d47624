// libFuzzer harness for decodeRle and, when the sample size byte says 0, decodeRleBits (1-bit
// frames): four bytes choose the image geometry, the rest is the frame. On success the output
// must have exactly the contract's size.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel/codec/builtin_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    // Small images keep the executions fast; runs crossing rows and planes are what matters.
    const int32_t rows = (data[0] & 0x3F) + 1;
    const int32_t columns = (data[1] | (data[2] & 0x01) << 8) % 300 + 1;
    static constexpr int32_t kSamples[4] = {1, 3, 1, 4};
    static constexpr int32_t kBytes[4] = {1, 2, 4, 0};
    const int32_t samplesPerPixel = kSamples[data[3] & 3];
    const int32_t bytesPerSample = kBytes[(data[3] >> 2) & 3];
    std::vector<uint8_t> output;
    if (bytesPerSample == 0) {
        const bool ok = velmora::decodeRleBits(data + 4, size - 4, rows, columns, output);
        const size_t expected = (static_cast<size_t>(rows) * columns + 7) / 8;
        if (ok ? output.size() != expected : !output.empty()) __builtin_trap();
        return 0;
    }
    const bool ok = velmora::decodeRle(data + 4, size - 4, rows, columns, samplesPerPixel, bytesPerSample, output);
    const size_t expected = static_cast<size_t>(rows) * columns * samplesPerPixel * bytesPerSample;
    if (ok ? output.size() != expected : !output.empty()) __builtin_trap();
    return 0;
}
