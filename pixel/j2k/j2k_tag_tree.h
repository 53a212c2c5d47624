#pragma once
// Tag trees (ISO/IEC 15444-1, B.10.2) and the packet-header bit reader they read from.
#include <cstdint>
#include <vector>

namespace velmora {

struct TagTreeNode {
    int32_t value = 999;  // 999 until decoded
    int32_t lowerBound = 0;
    int32_t parent = -1;  // index of the parent in the same vector, -1 for the root
};

// Packet-header bits, most significant first, with the bit stuffing after an FF byte (B.10.1).
// Past the end every bit reads 0 and overrun is set.
struct J2kHeaderBits {
    const uint8_t* data = nullptr;
    uint64_t size = 0;
    uint64_t pos = 0;
    uint32_t byte = 0;
    int32_t bitsLeft = 0;
    bool overrun = false;
};

// Fetches the first byte of a header whole; the caller has checked that one remains.
inline void startHeader(J2kHeaderBits& bits) {
    bits.byte = bits.data[bits.pos++];
    bits.bitsLeft = 8;
    bits.overrun = false;
}

inline uint32_t readHeaderBit(J2kHeaderBits& bits) {
    if (bits.bitsLeft == 0) {
        if (bits.overrun || bits.pos >= bits.size) {
            bits.overrun = true;
            return 0;
        }
        bits.bitsLeft = bits.byte == 0xFF ? 7 : 8;
        bits.byte = bits.data[bits.pos++];
    }
    --bits.bitsLeft;
    return (bits.byte >> bits.bitsLeft) & 1u;
}

inline uint64_t readHeaderBits(J2kHeaderBits& bits, int32_t count) {
    uint64_t value = 0;
    for (int32_t i = 0; i < count; ++i) value = (value << 1) | readHeaderBit(bits);
    return value;
}

// Nodes of a tree over a width x height grid, level by level from the leaves, each row-major.
[[nodiscard]] std::vector<TagTreeNode> buildTagTree(int32_t width, int32_t height);

// Afterwards the leaf's value is below threshold exactly when the tree has revealed it to be.
void decodeTagTree(std::vector<TagTreeNode>& tree, int32_t leaf, int32_t threshold, J2kHeaderBits& bits);

}  // namespace velmora
