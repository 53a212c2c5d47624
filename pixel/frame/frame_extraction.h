#pragma once
// One frame of a file as values: native cells or an encapsulated frame through its codec, then
// the modality transform, colour model and padding.
#include <cstdint>

#include "dicom/dicom_file.h"
#include "pixel/image/image_description.h"

namespace velmora {

[[nodiscard]] bool extractFrame(const DicomFile& file, const ImageDescription& description,
                                const FrameFragmentIndex& index, int32_t frameNumber, FrameBuffer& frame);

// The same for a frame whose bytes were read elsewhere (from disk, by position): `data` holds
// `count` bytes, a native frame's cells from bit `firstBit` on, or an encapsulated frame's
// fragments joined. Attributes (rescale, palettes, functional groups) come from `file`.
// `owned`, when given, is the buffer that holds `data`: a native frame may take it over as its
// cells instead of copying them, leaving it holding other bytes (the frame's old buffer).
[[nodiscard]] bool extractFrameFromBytes(const DicomFile& file, const ImageDescription& description,
                                         int32_t frameNumber, const uint8_t* data, uint64_t count, uint64_t firstBit,
                                         FrameBuffer& frame, std::vector<uint8_t>* owned = nullptr);

// The frame at a size of at least minWidth x minHeight: a JPEG 2000 frame comes from its lowest
// resolution level that still covers that size (cheaper by far for a thumbnail); any other frame,
// or one whose reduced decoding fails, is extracted at full size as extractFrame does.
[[nodiscard]] bool extractReducedFrame(const DicomFile& file, const ImageDescription& description,
                                       const FrameFragmentIndex& index, int32_t frameNumber, int32_t minWidth,
                                       int32_t minHeight, FrameBuffer& frame);

}  // namespace velmora
