#pragma once
// The grey samples of a frame, whether it holds them as floats or as stored cells with a table of
// their values (FrameBuffer). Either way sample i is the same float.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel/image/image_description.h"

namespace velmora {

// The raw value of 2-byte cell i, low byte first: its index in FrameBuffer::cellValues.
[[nodiscard]] inline size_t twoByteCell(const uint8_t* cells, size_t i) noexcept {
    return static_cast<size_t>(cells[2 * i] | (cells[2 * i + 1] << 8));
}

[[nodiscard]] inline uint64_t greySampleCount(const FrameBuffer& frame) noexcept {
    if (frame.greyCellBytes == 0) return frame.samples.size();
    return frame.greyCells.size() / static_cast<size_t>(frame.greyCellBytes);
}

// Sample i, i below greySampleCount(frame).
[[nodiscard]] inline float greySample(const FrameBuffer& frame, uint64_t i) noexcept {
    if (frame.greyCellBytes == 0) return frame.samples[static_cast<size_t>(i)];
    if (frame.greyCellBytes == 1) return frame.cellValues[frame.greyCells[static_cast<size_t>(i)]];
    return frame.cellValues[twoByteCell(frame.greyCells.data(), static_cast<size_t>(i))];
}

// Samples first .. first + count - 1 (inside the frame): a pointer into the frame's floats, or
// into `scratch` (room for count) filled from its cells.
[[nodiscard]] const float* greySampleRun(const FrameBuffer& frame, uint64_t first, size_t count,
                                         float* scratch) noexcept;

// Every sample as floats; false when memory ran out (out left empty).
[[nodiscard]] bool copyGreySamples(const FrameBuffer& frame, std::vector<float>& out) noexcept;

}  // namespace velmora
