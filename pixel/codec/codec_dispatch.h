#pragma once
// Encapsulated frames: gathering fragments and routing them to a built-in codec (the contract in
// pixel/codec/builtin_codecs.h).
#include <cstdint>
#include <vector>

#include "dicom/dicom_file.h"
#include "pixel/codec/transfer_syntaxes.h"
#include "pixel/image/image_description.h"

namespace velmora {

[[nodiscard]] bool gatherFrameBytes(const DicomFile& file, const std::vector<FragmentRef>& fragments,
                                    std::vector<uint8_t>& frameBytes);

// One frame's joined compressed bytes through the built-in codec `codec` (not none).
[[nodiscard]] bool decodeCompressedFrame(const ImageDescription& description, BuiltInCodec codec, const uint8_t* data,
                                         uint64_t count, std::vector<uint8_t>& output);
[[nodiscard]] bool decodeEncapsulatedFrame(const DicomFile& file, const ImageDescription& description,
                                           const std::vector<FragmentRef>& fragments, std::vector<uint8_t>& output);

}  // namespace velmora
