#pragma once
// Encapsulated frames: gathering fragments, routing to a built-in codec, the system codecs.
//
// Built-in codec contract: data/count are the frame's compressed bytes; on success output holds
// rows x columns x samplesPerPixel samples, pixel-interleaved, each in bitsAllocated / 8 bytes,
// little endian, right-aligned; bytes not written are 0.
#include <cstdint>
#include <vector>

#include "dicom/dicom_file.h"
#include "pixel/image_description.h"
#include "pixel/transfer_syntaxes.h"

namespace velmora {

[[nodiscard]] bool gatherFrameBytes(const DicomFile& file, const std::vector<FragmentRef>& fragments,
                                    std::vector<uint8_t>& frameBytes);
// A JPEG Extended frame whose frame header (in its first fragment) says 12-bit samples: the

// One frame's joined compressed bytes through the built-in codec `codec` (not none).
[[nodiscard]] bool decodeCompressedFrame(const ImageDescription& description, BuiltInCodec codec, const uint8_t* data,
                                         uint64_t count, std::vector<uint8_t>& output);
[[nodiscard]] bool decodeEncapsulatedFrame(const DicomFile& file, const ImageDescription& description,
                                           const std::vector<FragmentRef>& fragments, std::vector<uint8_t>& output);
// First frame of an image file held in memory, as 8-bit grey or RGB, rows packed top first.
[[nodiscard]] bool decodeWithSystemCodec(const uint8_t* data, uint64_t count, int32_t& width, int32_t& height,
                                         bool& isGrey, std::vector<uint8_t>& output);
// The same for a frame that must be exactly width x height: a stream whose own size differs is
// refused after its header is read and before its pixels are allocated.
[[nodiscard]] bool decodeFrameWithSystemCodec(const uint8_t* data, uint64_t count, int32_t width, int32_t height,
                                              bool& isGrey, std::vector<uint8_t>& output);

}  // namespace velmora
