#pragma once
// JPEG 2000 packets (ISO/IEC 15444-1, B.9 to B.12): the progression order of a tile's packets
// and the reading of packet headers and bodies into the code-blocks.
#include <cstdint>
#include <functional>
#include <vector>

#include "pixel/j2k/j2k_codestream.h"
#include "pixel/j2k/j2k_tile.h"

namespace velmora {

struct J2kPacket {
    int32_t layer = 0;
    int32_t resolution = 0;
    int32_t component = 0;
    int32_t precinct = 0;
};

// Calls visit for every packet of the tile in progression order until visit returns false.
void forEachJ2kPacket(const J2kCodingParams& params, const std::vector<J2kTileComponent>& components,
                      const J2kTileRect& rect, int32_t maxLevels, const std::function<bool(const J2kPacket&)>& visit);

[[nodiscard]] std::vector<J2kPacket> buildPacketSequence(const J2kCodingParams& params,
                                                         const std::vector<J2kTileComponent>& components,
                                                         const J2kTileRect& rect, int32_t maxLevels);

// Reads the tile's data from its start into the code-blocks. False for a broken packet header.
[[nodiscard]] bool readPackets(const J2kCodingParams& params, J2kBytes data, std::vector<J2kTileComponent>& components,
                               const J2kTileRect& rect, int32_t maxLevels);

}  // namespace velmora
