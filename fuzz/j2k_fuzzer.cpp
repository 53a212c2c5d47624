// libFuzzer harness for the JPEG 2000 decoder: any byte string through decodeJpeg2000, with the
// image size its SIZ marker gives (so that decoding goes past the size check), bounded to keep
// each run small; streams without a usable SIZ still exercise the failure paths.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel/codec/builtin_codecs.h"
#include "pixel/j2k/j2k_codestream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int32_t rows = 1, columns = 1, components = 1;
    velmora::J2kCodestream codestream;
    if (velmora::parseJ2kCodestream(codestream, data, size)) {
        rows = codestream.imageY1 - codestream.imageY0;
        columns = codestream.imageX1 - codestream.imageX0;
        components = codestream.componentCount;
        // The decoder takes up to 2^28 samples a component; the fuzzer keeps to 2^18 in all,
        // which keeps runs fast under the sanitizers, and to what the input could plausibly
        // fill: a damaged SIZ over a small stream only costs transforms of empty subbands.
        const int64_t samples = static_cast<int64_t>(rows) * columns * components;
        if (samples > (int64_t{1} << 18) || samples > 4096 + 64 * static_cast<int64_t>(size)) return 0;
    }
    std::vector<uint8_t> out;
    const int32_t bitsAllocated = size > 0 && (data[size - 1] & 1) != 0 ? 8 : 16;
    if (velmora::decodeJpeg2000(data, size, bitsAllocated, rows, columns, components, out)) {
        const size_t expected = static_cast<size_t>(rows) * static_cast<size_t>(columns) *
                                static_cast<size_t>(components) * static_cast<size_t>(bitsAllocated / 8);
        if (out.size() != expected) __builtin_trap();
    }
    return 0;
}
