// HT code-block decoding: segment lengths (Lcup, Lref) and the order of the passes (ITU-T
// T.814 | ISO/IEC 15444-15, 7.1 and Annex B).
#include "pixel/j2k/ht_code_block.h"

#include <algorithm>
#include <cstddef>

namespace velmora {

bool decodeHtCodeBlock(HtBlockCoder& coder, const J2kCodeBlock& block, int32_t codeBlockStyle,
                       std::vector<int32_t>& out) {
    const int32_t width = block.x1 - block.x0;
    const int32_t height = block.y1 - block.y0;
    if (width <= 0 || height <= 0 || block.segments.empty()) return false;
    const J2kSegment& cleanup = block.segments.front();
    const uint64_t available = block.data.size();
    if (cleanup.passes == 0 || cleanup.length > available) return false;
    // The cleanup pass decodes every magnitude bit from this plane up; each set of three
    // placeholder passes before it moves it one plane down.
    const int32_t plane = block.bitPlanes - 1 - (cleanup.passes - 1) / 3;
    if (plane < 0 || plane > 29) return false;
    if (!decodeHtCleanup(block.data.data(), cleanup.length, width, height, plane, coder.cleanup, coder.samples))
        return false;
    // SigProp and MagRef of the plane below, from the segment after the cleanup's. One whose
    // bytes are missing leaves the block at the cleanup's precision, as a stream cut there would.
    const size_t stride = static_cast<size_t>((width + 1) / 2) * 2;
    if (block.segments.size() > 1) {
        const J2kSegment& refinement = block.segments[1];
        if (refinement.length <= available - cleanup.length)
            decodeHtRefinement(block.data.data() + cleanup.length, refinement.length, refinement.passes, width, height,
                               stride, plane, (codeBlockStyle & kJ2kVerticallyCausal) != 0, coder.refinement,
                               coder.samples.data());
    }

    // The cleanup writes whole quads: drop the padding column and row of odd sizes.
    const size_t w = static_cast<size_t>(width);
    if (stride == w) {
        coder.samples.resize(w * static_cast<size_t>(height));
        out.swap(coder.samples);
        return true;
    }
    out.resize(w * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y)
        std::copy_n(coder.samples.data() + static_cast<size_t>(y) * stride, w, out.data() + static_cast<size_t>(y) * w);
    return true;
}

}  // namespace velmora
