#pragma once
// Colour frames to RGB bytes.
#include <cstdint>

#include "dicom/dicom_file.h"
#include "pixel/image_description.h"
#include "pixel/sample_source.h"

namespace velmora {

// pixelCount pixels of 8-bit samples, planar or interleaved, RGB or YBR_FULL, into rgb
// (pixelCount x 3 bytes).
void threeSampleColour(const ImageDescription& description, const uint8_t* data, uint64_t pixelCount, bool planar,
                       uint8_t* rgb) noexcept;
// One-sample palette colour through the file's lookup tables; false when the descriptor or a
// table is missing or the frame cannot be allocated.
[[nodiscard]] bool paletteColour(const DicomFile& file, const SampleSource& source, uint64_t pixelCount,
                                 FrameBuffer& frame);

}  // namespace velmora
