// The system image codecs' entry points, over the platform's decoder.
#include "pixel/system/system_codec.h"

#include "pixel/system/system_codec_platform.h"

namespace velmora {

bool decodeWithSystemCodec(const uint8_t* data, uint64_t count, int32_t& width, int32_t& height, bool& isGrey,
                           std::vector<uint8_t>& output) {
    return decodeImageWithPlatformCodecs(data, count, RequiredSize{}, width, height, isGrey, output);
}

bool decodeFrameWithSystemCodec(const uint8_t* data, uint64_t count, int32_t width, int32_t height, bool& isGrey,
                                std::vector<uint8_t>& output) {
    if (width <= 0 || height <= 0) {
        output.clear();
        isGrey = false;
        return false;
    }
    int32_t decodedWidth = 0;
    int32_t decodedHeight = 0;
    return decodeImageWithPlatformCodecs(data, count, RequiredSize{width, height}, decodedWidth, decodedHeight, isGrey,
                                         output);
}

}  // namespace velmora
