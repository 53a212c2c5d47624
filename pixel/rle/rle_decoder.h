#pragma once
// RLE Lossless frames (PS3.5 Annex G): one segment per byte plane, most significant plane first.
#include <cstdint>
#include <vector>

namespace velmora {

[[nodiscard]] bool decodeRle(const uint8_t* data, uint64_t count, int32_t rows, int32_t columns,
                             int32_t samplesPerPixel, int32_t bytesPerSample, std::vector<uint8_t>& output);
// An RLE frame of 1-bit samples (one segment): `packed` gets its rows x columns bits packed as in
// native data (bit 0 of byte 0 first). The segment holds the packed bytes; one that holds a byte
// per sample instead (as some writers make them) is repacked, non-zero bytes giving 1.
[[nodiscard]] bool decodeRleBits(const uint8_t* data, uint64_t count, int32_t rows, int32_t columns,
                                 std::vector<uint8_t>& packed);

}  // namespace velmora
