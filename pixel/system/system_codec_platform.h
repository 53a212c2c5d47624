#pragma once
// What each platform's system image codecs provide (system_codec_win32.cpp: the Windows Imaging
// Component; system_codec_posix.cpp: libjpeg-turbo and libpng); system_codec.cpp builds the
// public entry points on it.
#include <cstdint>
#include <vector>

namespace velmora {

// The size the caller demands of the image, 0 x 0 for any.
struct RequiredSize {
    int32_t width = 0;
    int32_t height = 0;
};

// The first frame as 8-bit grey or RGB, rows packed top first. A stream whose own size differs
// from a demanded size is refused after its header is read, before its pixels are allocated. On
// failure every output is reset.
[[nodiscard]] bool decodeImageWithPlatformCodecs(const uint8_t* data, uint64_t count, RequiredSize required,
                                                 int32_t& width, int32_t& height, bool& isGrey,
                                                 std::vector<uint8_t>& output);

}  // namespace velmora
