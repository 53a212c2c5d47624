#pragma once
// The JPEG 2000 decoder's driver: a codestream is parsed, then decoded tile by tile into its
// component planes. decodeJpeg2000 is the codec entry.
#include <cstdint>
#include <vector>

#include "pixel/j2k/j2k_codestream.h"

namespace velmora {

[[nodiscard]] bool decodeJpeg2000(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows,
                                  int32_t columns, int32_t samplesPerPixel, std::vector<uint8_t>& output);

// The same with the top discardLevels resolution levels left out: the image comes out
// ceil(columns / 2^d) x ceil(rows / 2^d) (for an image at the origin) in outputColumns x
// outputRows. False also when a component has fewer decomposition levels.
[[nodiscard]] bool decodeJpeg2000Reduced(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows,
                                         int32_t columns, int32_t samplesPerPixel, int32_t discardLevels,
                                         std::vector<uint8_t>& output, int32_t& outputRows, int32_t& outputColumns);

// Decodes one tile into componentPlanes; a tile without tile-parts is skipped.
[[nodiscard]] bool decodeJ2kTile(J2kCodestream& codestream, int32_t tileIndex);

// Parses the stream and decodes every tile into componentPlanes, leaving out the top
// discardLevels resolution levels (0: full size). Fails when a component has fewer levels.
[[nodiscard]] bool decodeJ2kCodestream(const uint8_t* bytes, uint64_t byteCount, int32_t discardLevels,
                                       J2kCodestream& codestream);

// The same for a codestream that parseJ2kCodestream has filled.
[[nodiscard]] bool decodeJ2kTiles(J2kCodestream& codestream, int32_t discardLevels);

}  // namespace velmora
