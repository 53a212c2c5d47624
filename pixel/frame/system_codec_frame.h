#pragma once
// An encapsulated frame decoded by the system image codecs.
#include <cstdint>
#include <vector>

#include "dicom/dicom_file.h"
#include "pixel/image/image_description.h"
#include "pixel/image/modality_transform.h"

namespace velmora {

// The frame's fragments, joined, decoded; false unless the image is exactly rows x columns.
[[nodiscard]] bool extractWithSystemCodec(const ImageDescription& description, const ModalityTransform& transform,
                                          const uint8_t* compressed, uint64_t count, uint64_t pixelCount,
                                          FrameBuffer& frame);

}  // namespace velmora
