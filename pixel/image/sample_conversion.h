#pragma once
// Stored samples of one frame to float modality values (stored x slope + intercept).
#include <cstdint>
#include <vector>

#include "pixel/image/image_description.h"
#include "pixel/image/modality_transform.h"

namespace velmora {

// `count` cells of sampleCellBytes(bitsAllocated) bytes (1..4) at `data` in the given byte
// order, with Bits Stored and Pixel Representation applied; false when the vector cannot be
// allocated. Each value equals modalityValue(transform, readStoredSample(i)), which for a plain
// rescale is float(readStoredSample(i) x slope + intercept).
[[nodiscard]] bool rescaleGrey(const ImageDescription& description, const ModalityTransform& transform,
                               const uint8_t* data, uint64_t count, bool bigEndian, std::vector<float>& samples);
// Whether a grey frame of this description and `count` pixels keeps its cells (FrameBuffer).
[[nodiscard]] bool keepsGreyCells(const ImageDescription& description, uint64_t count) noexcept;
// The frame keeps the `count` cells at `data` and the value of every cell, each equal to the
// sample rescaleGrey would give; `owned`, when it holds `data` (codec output), is taken over
// instead of copied. False when memory ran out. For descriptions where keepsGreyCells holds.
[[nodiscard]] bool keepGreyCells(const ImageDescription& description, const ModalityTransform& transform,
                                 const uint8_t* data, uint64_t count, bool bigEndian, std::vector<uint8_t>* owned,
                                 FrameBuffer& frame);
// `count` 1-bit samples from bit `firstBit` of `data` (Bits Allocated 1), each stored 0 or 1
// through the transform; false when the vector cannot be allocated.
[[nodiscard]] bool unpackGreyBits(const ModalityTransform& transform, const uint8_t* data, uint64_t firstBit,
                                  uint64_t count, std::vector<float>& samples);
// `count` IEEE values of 4 or 8 bytes (Float and Double Float Pixel Data) in the given byte
// order, as they are: NaN and infinities stay, doubles beyond float range become infinities.
[[nodiscard]] bool floatGrey(const uint8_t* data, uint64_t count, int32_t valueBytes, bool bigEndian,
                             std::vector<float>& samples);

}  // namespace velmora
