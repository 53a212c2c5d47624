// JPEG 2000 (ISO/IEC 15444-1) decoder. Placeholder until the decoder lands: every frame fails to decode.
#include "pixel/builtin_codecs.h"

namespace velmora {

bool decodeJpeg2000(const uint8_t*, uint64_t, int32_t, int32_t, int32_t, int32_t, std::vector<uint8_t>& output) {
    output.clear();
    return false;
}

}  // namespace velmora
