#pragma once
// 1-bit samples (Bits Allocated 1, DICOM PS3.5 8.1.1 and D.2): packed eight to a byte, the first
// sample in bit 0 (the least significant), rows and frames running on without byte alignment.
#include <cstdint>

namespace velmora {

// Bytes that hold bits [firstBit, firstBit + count): the caller checks that many are readable.
[[nodiscard]] constexpr uint64_t packedByteSpan(uint64_t firstBit, uint64_t count) noexcept {
    return count == 0 ? 0 : (firstBit + count - 1) / 8 - firstBit / 8 + 1;
}

// Samples `count` bits from bit `firstBit` of `data` as values[bit], into out[0, count). Reads
// only the packedByteSpan(firstBit, count) bytes from data + firstBit / 8.
void unpackBits(const uint8_t* data, uint64_t firstBit, uint64_t count, const float values[2], float* out) noexcept;

}  // namespace velmora
