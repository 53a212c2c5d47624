#pragma once
// The built-in decoders, one per family of transfer syntaxes; each returns false on any failure.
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
[[nodiscard]] bool decodeJpegLossless(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows,
                                      int32_t columns, int32_t samplesPerPixel, std::vector<uint8_t>& output);
[[nodiscard]] bool decodeJpegLs(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows,
                                int32_t columns, int32_t samplesPerPixel, std::vector<uint8_t>& output);
// Sequential DCT JPEG (SOF0, SOF1; 8- and 12-bit samples), for 12-bit JPEG Extended frames.
[[nodiscard]] bool decodeJpegDct(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows,
                                 int32_t columns, int32_t samplesPerPixel, std::vector<uint8_t>& output);
[[nodiscard]] bool decodeJpeg2000(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows,
                                  int32_t columns, int32_t samplesPerPixel, std::vector<uint8_t>& output);

// The same with the top discardLevels resolution levels left out: the image comes out
// ceil(columns / 2^d) x ceil(rows / 2^d) (for an image at the origin) in outputColumns x
// outputRows. False also when a component has fewer decomposition levels.
[[nodiscard]] bool decodeJpeg2000Reduced(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows,
                                         int32_t columns, int32_t samplesPerPixel, int32_t discardLevels,
                                         std::vector<uint8_t>& output, int32_t& outputRows, int32_t& outputColumns);

}  // namespace velmora
