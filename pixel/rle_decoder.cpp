// RLE Lossless (DICOM PS3.5 Annex G) decoder. Placeholder until the decoder lands: every frame fails to decode.
#include "pixel/builtin_codecs.h"

namespace velmora {

bool decodeRle(const uint8_t*, uint64_t, int32_t, int32_t, int32_t, int32_t, std::vector<uint8_t>& output) {
    output.clear();
    return false;
}

}  // namespace velmora
