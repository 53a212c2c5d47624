#pragma once
// JPEG quantisation tables (ITU-T T.81, B.2.4.1 DQT) and the zig-zag order of Figure A.6.
#include <array>
#include <cstddef>
#include <cstdint>

namespace velmora {

// Destinations 0 to 3, each 64 values in natural (row-major) order.
struct JpegQuantisationTables {
    std::array<std::array<uint16_t, 64>, 4> values{};
    std::array<bool, 4> defined{};
};

// Reads the table definitions of one DQT segment body (after its length field), 8- or 16-bit
// entries; a later definition replaces an earlier one. Fails on a precision above 1, a destination
// above 3 or a table running past the body.
[[nodiscard]] bool parseJpegQuantisationSegment(const uint8_t* body, uint64_t size, JpegQuantisationTables& tables);

// Zig-zag order (Figure A.6): entry k is the natural index of coefficient k. Sixteen extra entries
// keep a run that overshoots the block inside it.
extern const std::array<uint8_t, 80> kJpegNaturalOrder;

}  // namespace velmora
