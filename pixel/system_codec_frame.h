#pragma once
// An encapsulated frame decoded by the system image codecs.
#include <cstdint>
#include <vector>

#include "dicom/dicom_file.h"
#include "pixel/image_description.h"
#include "pixel/modality_transform.h"

namespace velmora {

// The frame's fragments, joined and decoded; false unless the image is exactly rows x columns.
[[nodiscard]] bool extractWithSystemCodec(const DicomFile& file, const ImageDescription& description,
                                          const ModalityTransform& transform,
                                          const std::vector<FragmentRef>& fragments, uint64_t pixelCount,
                                          FrameBuffer& frame);

}  // namespace velmora
