#pragma once
// Raw DEFLATE (RFC 1951) for deflated data sets.
#include <cstdint>
#include <vector>

namespace velmora {

// Appends the decoded bytes; true only when the final block was decoded completely.
// On false the bytes decoded so far stay in the output.
[[nodiscard]] bool inflateRaw(const uint8_t* input, uint64_t inputLength, std::vector<uint8_t>& output);

}  // namespace velmora
