// JPEG Lossless (ISO/IEC 10918-1, processes 14 and 14 SV1) decoder. Placeholder until the decoder lands: every frame fails to decode.
#include "pixel/builtin_codecs.h"

namespace velmora {

bool decodeJpegLossless(const uint8_t*, uint64_t, int32_t, int32_t, int32_t, int32_t, std::vector<uint8_t>& output) {
    output.clear();
    return false;
}

}  // namespace velmora
