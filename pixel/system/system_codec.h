#pragma once
// The system image codecs (the Windows Imaging Component; libjpeg-turbo and libpng in the
// portable build), for 8-bit JPEG, every transfer syntax without a built-in codec and plain
// pictures.
#include <cstdint>
#include <vector>

namespace velmora {

// First frame of an image file held in memory, as 8-bit grey or RGB, rows packed top first.
[[nodiscard]] bool decodeWithSystemCodec(const uint8_t* data, uint64_t count, int32_t& width, int32_t& height,
                                         bool& isGrey, std::vector<uint8_t>& output);
// The same for a frame that must be exactly width x height: a stream whose own size differs is
// refused after its header is read and before its pixels are allocated.
[[nodiscard]] bool decodeFrameWithSystemCodec(const uint8_t* data, uint64_t count, int32_t width, int32_t height,
                                              bool& isGrey, std::vector<uint8_t>& output);

}  // namespace velmora
