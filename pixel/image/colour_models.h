#pragma once
// Colour frames to RGB bytes.
#include <cstdint>
#include <vector>

#include "dicom/dicom_file.h"
#include "pixel/image/image_description.h"
#include "pixel/image/sample_source.h"

namespace velmora {

// pixelCount pixels of 8-bit samples, planar or interleaved, RGB or YBR_FULL, into rgb
// (pixelCount x 3 bytes); false when rgb cannot be allocated.
[[nodiscard]] bool threeSampleColour(const ImageDescription& description, const uint8_t* data, uint64_t pixelCount,
                                     bool planar, std::vector<uint8_t>& rgb) noexcept;
// pixelCount pixels of 16- or 32-bit samples (RGB or YBR_FULL) in the given byte order: each
// sample's range 0 .. 2^BitsStored - 1 mapped linearly onto 0 .. 255 in frame.rgb (values beyond
// it give 255), the stored cells kept in frame.colourCells. `owned`, when given, is a buffer that
// holds `data` little endian and interleaved (codec output): it is taken over as the cells instead
// of a copy. False for other cell sizes or when the frame cannot be allocated.
[[nodiscard]] bool deepThreeSampleColour(const ImageDescription& description, const uint8_t* data, bool bigEndian,
                                         uint64_t pixelCount, bool planar, FrameBuffer& frame,
                                         std::vector<uint8_t>* owned = nullptr);
// The stored value of sample `index` (pixel x 3 + colour) of a frame that keeps its colour cells;
// false when it keeps none or the index lies beyond them.
[[nodiscard]] bool storedColourSample(const FrameBuffer& frame, uint64_t index, uint32_t& value) noexcept;
// One-sample palette colour through the tables expanded with the description (read from the
// file when the description holds none); false when a descriptor or a table is missing or the
// frame cannot be allocated.
[[nodiscard]] bool paletteColour(const DicomFile& file, const ImageDescription& description,
                                 const SampleSource& source, uint64_t pixelCount, FrameBuffer& frame);

}  // namespace velmora
