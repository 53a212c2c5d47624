#pragma once
// Embedded block decoding of one code-block (ISO/IEC 15444-1, Annex D): significance
// propagation, magnitude refinement and cleanup passes over MQ-coded and raw segments.
#include <cstdint>
#include <vector>

#include "pixel/j2k/j2k_mq_decoder.h"
#include "pixel/j2k/j2k_tile.h"

namespace velmora {

struct RawBitReader {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    uint32_t last = 0;
    int32_t bitsLeft = 0;
};

// One per tile, reused for every block. Each coefficient has one flag word that also carries
// its neighbours' significance and signs, so contexts come from table look-ups; the arrays have
// a border of one so neighbours outside the block read as insignificant.
struct CodeBlockCoder {
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    std::vector<uint16_t> flags;
    std::vector<int32_t> magnitude;  // in half-units: twice the reconstructed magnitude
    MqDecoder mq;
    RawBitReader raw;
    std::vector<uint8_t> segment;  // the segment being decoded, with two FF bytes after it
    int32_t orientation = 0;
    bool verticallyCausal = false;
};

// Decodes the block into out (width x height values, row by row): +-magnitude in half-units.
// False when a segment lies beyond the block's received bytes or the block has more coded
// bit-planes than the 32-bit half-unit store holds; the caller then leaves the block at zero.
[[nodiscard]] bool decodeCodeBlock(CodeBlockCoder& coder, const J2kCodeBlock& block, int32_t orientation,
                                   int32_t codeBlockStyle, std::vector<int32_t>& out);

}  // namespace velmora
