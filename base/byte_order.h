#pragma once
// Unaligned little/big endian reads from the file buffer.
#include <cstdint>

namespace velmora {

inline uint16_t readU16(const uint8_t* p, bool bigEndian) noexcept {
    return bigEndian ? static_cast<uint16_t>((p[0] << 8) | p[1]) : static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t readU24(const uint8_t* p, bool bigEndian) noexcept {
    return bigEndian ? (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2]
                     : uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
}

inline uint32_t readU32(const uint8_t* p, bool bigEndian) noexcept {
    return bigEndian ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                     : uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

inline uint64_t readU64(const uint8_t* p, bool bigEndian) noexcept {
    const uint64_t a = readU32(p, bigEndian), b = readU32(p + 4, bigEndian);
    return bigEndian ? (a << 32) | b : (b << 32) | a;
}

}  // namespace velmora
