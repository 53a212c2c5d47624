// HT code-block decoding: segment lengths (Lcup, Lref) and the order of the passes (ITU-T
// T.814 | ISO/IEC 15444-15, 7.1 and Annex B).
#include "pixel/j2k/ht_code_block.h"

#include <cstddef>

namespace velmora {

bool decodeHtCodeBlock(HtBlockCoder& coder, const J2kCodeBlock& block, std::vector<int32_t>& out) {
    const int32_t width = block.x1 - block.x0;
    const int32_t height = block.y1 - block.y0;
    if (width <= 0 || height <= 0 || block.segments.empty()) return false;
    const J2kSegment& cleanup = block.segments.front();
    const uint64_t available = block.data.size();
    if (cleanup.passes == 0 || cleanup.length > available) return false;
    // The cleanup pass decodes every magnitude bit from this plane up; each set of three
    // placeholder passes before it moves it one plane down. The SigProp and MagRef passes of a
    // refinement segment are not decoded: the block keeps the cleanup's precision, the
    // picture a decoder gets from a stream cut after the cleanup pass.
    const int32_t plane = block.bitPlanes - 1 - (cleanup.passes - 1) / 3;
    if (plane < 0 || plane > 29) return false;
    // Half-units of (2 * magnitude + 1) << plane must stay below 2^31.
    if (!decodeHtCleanup(block.data.data(), cleanup.length, width, height, 30 - plane, coder.cleanup,
                         coder.samples))
        return false;

    const size_t stride = static_cast<size_t>((width + 1) / 2) * 2;
    out.resize(static_cast<size_t>(width) * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        const uint32_t* source = coder.samples.data() + static_cast<size_t>(y) * stride;
        int32_t* target = out.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int32_t x = 0; x < width; ++x) {
            const uint32_t sample = source[x];
            const uint32_t magnitude = sample & ~kHtSignBit;
            const int32_t half = magnitude == 0 ? 0 : static_cast<int32_t>((2 * magnitude + 1) << plane);
            target[x] = (sample & kHtSignBit) != 0 ? -half : half;
        }
    }
    return true;
}

}  // namespace velmora
