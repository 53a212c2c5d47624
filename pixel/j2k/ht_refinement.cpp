// HT SigProp and MagRef passes (ITU-T T.814 | ISO/IEC 15444-15, 7.4 and 7.5).
#include "pixel/j2k/ht_refinement.h"

#include <algorithm>
#include <cstddef>

#include "pixel/j2k/ht_bit_streams.h"

namespace velmora {
namespace {

constexpr uint8_t kSignificant = 1;  // significant now (cleanup or SigProp)
constexpr uint8_t kFromCleanup = 2;  // significant after the cleanup pass: MagRef refines it

// SigProp visits a stripe of four rows in groups of four columns, each column top down. A sample
// not yet significant with a significant neighbour reads its significance bit; the signs of the
// group's newly significant samples follow the group's significance bits. Neighbours visited
// earlier count with what SigProp made of them, later ones with the cleanup's significance.
void sigProp(HtForwardBits& bits, int32_t width, int32_t height, int32_t plane, bool stripeCausal, uint8_t* state,
             size_t stateStride, size_t stride, int32_t* samples) {
    const int32_t value = 3 << (plane - 1);
    for (int32_t y0 = 0; y0 < height; y0 += 4) {
        const int32_t y1 = std::min(y0 + 4, height);
        for (int32_t x0 = 0; x0 < width; x0 += 4) {
            const int32_t x1 = std::min(x0 + 4, width);
            int32_t fresh[16][2];
            int32_t freshCount = 0;
            for (int32_t x = x0; x < x1; ++x) {
                for (int32_t y = y0; y < y1; ++y) {
                    uint8_t* cell = state + static_cast<size_t>(y + 1) * stateStride + static_cast<size_t>(x + 1);
                    if ((*cell & kSignificant) != 0) continue;
                    const uint8_t* above = cell - stateStride;
                    const uint8_t* below = cell + stateStride;
                    uint8_t around = above[-1] | above[0] | above[1] | cell[-1] | cell[1];
                    // Vertically causal: the stripe below is not known yet.
                    if (!(stripeCausal && y == y0 + 3)) around |= below[-1] | below[0] | below[1];
                    if ((around & kSignificant) == 0) continue;
                    if (readForward(bits, 1) != 0) {
                        *cell |= kSignificant;
                        fresh[freshCount][0] = x;
                        fresh[freshCount][1] = y;
                        ++freshCount;
                    }
                }
            }
            for (int32_t i = 0; i < freshCount; ++i) {
                const bool negative = readForward(bits, 1) != 0;
                samples[static_cast<size_t>(fresh[i][1]) * stride + static_cast<size_t>(fresh[i][0])] =
                    negative ? -value : value;
            }
        }
    }
}

// MagRef: one bit for each sample significant after the cleanup, in stripe order.
void magRef(HtBackwardBits& bits, int32_t width, int32_t height, int32_t plane, const uint8_t* state,
            size_t stateStride, size_t stride, int32_t* samples) {
    const int32_t step = 1 << (plane - 1);
    for (int32_t y0 = 0; y0 < height; y0 += 4) {
        const int32_t y1 = std::min(y0 + 4, height);
        for (int32_t x = 0; x < width; ++x) {
            for (int32_t y = y0; y < y1; ++y) {
                if ((state[static_cast<size_t>(y + 1) * stateStride + static_cast<size_t>(x + 1)] & kFromCleanup) == 0)
                    continue;
                int32_t& sample = samples[static_cast<size_t>(y) * stride + static_cast<size_t>(x)];
                // (2m + 1) << p becomes (4m + 2b + 1) << (p - 1): a step down for 0, up for 1.
                const int32_t change = readBackward(bits, 1) != 0 ? step : -step;
                sample += sample < 0 ? -change : change;
            }
        }
    }
}

}  // namespace

void decodeHtRefinement(const uint8_t* segment, uint64_t length, int32_t passes, int32_t width, int32_t height,
                        size_t stride, int32_t plane, bool stripeCausal, HtRefinementScratch& scratch,
                        int32_t* samples) {
    if (passes < 1 || passes > 2 || plane < 1 || width <= 0 || height <= 0) return;
    const size_t stateStride = static_cast<size_t>(width) + 2;
    scratch.state.assign(stateStride * (static_cast<size_t>(height) + 2), 0);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            if (samples[static_cast<size_t>(y) * stride + static_cast<size_t>(x)] != 0)
                scratch.state[static_cast<size_t>(y + 1) * stateStride + static_cast<size_t>(x + 1)] =
                    kSignificant | kFromCleanup;

    HtForwardBits forward;
    startForward(forward, segment, length, 0);
    sigProp(forward, width, height, plane, stripeCausal, scratch.state.data(), stateStride, stride, samples);
    if (passes < 2) return;
    HtBackwardBits backward;
    startBackward(backward, segment, static_cast<int64_t>(length) - 1, 0);
    magRef(backward, width, height, plane, scratch.state.data(), stateStride, stride, samples);
}

}  // namespace velmora
