#pragma once
// Raw DEFLATE (RFC 1951) for deflated data sets.
#include <cstdint>
#include <vector>

namespace velmora {

// Appends the decoded bytes; true only when the final block was decoded completely.
// On false the bytes decoded so far stay in the output.
// The bytes already in the output count as history for back-references.
[[nodiscard]] bool inflateRaw(const uint8_t* input, uint64_t inputLength, std::vector<uint8_t>& output);
// The same for a data set placed after bytes that are not part of it: they are kept in front,
// but a back-reference before the first decoded byte fails.
// Both write the decoded bytes once, into the output's own memory: a first guess of the size is
// reserved but not filled, and decoded bytes are never moved.
// The same as inflateRaw for a stream whose decoded size is known not to exceed maxOutput: room
// for that much is reserved once, and a stream that decodes to more fails there, so a small
// stream cannot claim memory far beyond what it should hold.
[[nodiscard]] bool inflateRawBounded(const uint8_t* input, uint64_t inputLength, uint64_t maxOutput,
                                     std::vector<uint8_t>& output) noexcept;
[[nodiscard]] bool inflateDataSet(const uint8_t* input, uint64_t inputLength, std::vector<uint8_t>& output);

}  // namespace velmora
