#pragma once
// The JPEG 2000 decoder's driver: a codestream is parsed, then decoded tile by tile into its
// component planes. decodeJpeg2000 (pixel/builtin_codecs.h) is the codec entry.
#include <cstdint>

#include "pixel/j2k/j2k_codestream.h"

namespace velmora {

// Decodes one tile into componentPlanes; a tile without tile-parts is skipped.
[[nodiscard]] bool decodeJ2kTile(J2kCodestream& codestream, int32_t tileIndex);

// Parses the stream and decodes every tile into componentPlanes, leaving out the top
// discardLevels resolution levels (0: full size). Fails when a component has fewer levels.
[[nodiscard]] bool decodeJ2kCodestream(const uint8_t* bytes, uint64_t byteCount, int32_t discardLevels,
                                       J2kCodestream& codestream);

// The same for a codestream that parseJ2kCodestream has filled.
[[nodiscard]] bool decodeJ2kTiles(J2kCodestream& codestream, int32_t discardLevels);

}  // namespace velmora
