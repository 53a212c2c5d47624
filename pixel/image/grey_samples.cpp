#include "pixel/image/grey_samples.h"

#include "base/checked_alloc.h"

namespace velmora {

const float* greySampleRun(const FrameBuffer& frame, uint64_t first, size_t count, float* scratch) noexcept {
    if (frame.greyCellBytes == 0) return frame.samples.data() + first;
    const float* values = frame.cellValues.data();
    if (frame.greyCellBytes == 1) {
        const uint8_t* cells = frame.greyCells.data() + first;
        for (size_t k = 0; k < count; ++k) scratch[k] = values[cells[k]];
    } else {
        const uint8_t* cells = frame.greyCells.data() + 2 * first;
        for (size_t k = 0; k < count; ++k) scratch[k] = values[twoByteCell(cells, k)];
    }
    return scratch;
}

bool copyGreySamples(const FrameBuffer& frame, std::vector<float>& out) noexcept {
    const uint64_t count = greySampleCount(frame);
    if (frame.greyCellBytes == 0) {
        if (!reserveForWriting(out, count)) return false;
        out.assign(frame.samples.begin(), frame.samples.end());
        return true;
    }
    return writeInBlocks(out, count, [&](uint64_t first, size_t n, float* run) {
        static_cast<void>(greySampleRun(frame, first, n, run));
    });
}

}  // namespace velmora
