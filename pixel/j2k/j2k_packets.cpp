// Packet sequence (B.12) and packet header / body reading (B.9, B.10).
#include "pixel/j2k/j2k_packets.h"

#include <cstddef>

#include <algorithm>
#include <utility>

#include "pixel/j2k/j2k_tag_tree.h"

namespace velmora {
namespace {

int32_t levelsOf(const std::vector<J2kTileComponent>& components, size_t c) {
    return static_cast<int32_t>(components[c].resolutions.size()) - 1;
}

int64_t precinctCount(const std::vector<J2kTileComponent>& components, size_t c, int32_t r) {
    if (r > levelsOf(components, c)) return 0;
    const J2kResolution& res = components[c].resolutions[r];
    return int64_t{res.precinctsWide} * res.precinctsHigh;
}

// The precinct of (c, r) that starts at position (x, y) of the tile, or -1 (B.12.1.3).
int64_t precinctAt(const std::vector<J2kTileComponent>& components, size_t c, int32_t r, int64_t x, int64_t y,
                   const J2kTileRect& rect) {
    const J2kResolution& res = components[c].resolutions[r];
    if (res.precinctsWide == 0 || res.precinctsHigh == 0) return -1;
    const int32_t s = levelsOf(components, c) - r;
    const int32_t ppx = res.precinctWidthExp, ppy = res.precinctHeightExp;
    const int64_t modY = int64_t{1} << std::min(s + ppy, 30);
    if (!(y % modY == 0 || (y == rect.y0 && ((int64_t{res.y0} << s) % (int64_t{1} << (s + ppy))) != 0))) return -1;
    const int64_t modX = int64_t{1} << std::min(s + ppx, 30);
    if (!(x % modX == 0 || (x == rect.x0 && ((int64_t{res.x0} << s) % (int64_t{1} << (s + ppx))) != 0))) return -1;
    const int64_t px = floorShift(ceilShift(x, s), ppx) - floorShift(res.x0, ppx);
    const int64_t py = floorShift(ceilShift(y, s), ppy) - floorShift(res.y0, ppy);
    if (px < 0 || px >= res.precinctsWide || py < 0 || py >= res.precinctsHigh) return -1;
    return px + int64_t{res.precinctsWide} * py;
}

uint32_t readPassCount(J2kHeaderBits& bits) {
    if (readHeaderBit(bits) == 0) return 1;
    if (readHeaderBit(bits) == 0) return 2;
    const uint32_t two = static_cast<uint32_t>(readHeaderBits(bits, 2));
    if (two != 3) return 3 + two;
    const uint32_t five = static_cast<uint32_t>(readHeaderBits(bits, 5));
    if (five != 31) return 6 + five;
    return 37 + static_cast<uint32_t>(readHeaderBits(bits, 7));
}

int32_t floorLog2(uint32_t value) {
    int32_t result = 0;
    while (value > 1) {
        value >>= 1;
        ++result;
    }
    return result;
}

// The passes of a Part 1 block's first codeword segment. An HT block's first segment is found
// by readHtOpening.
int32_t firstSegmentPasses(int32_t style) {
    if ((style & kJ2kTerminateAll) != 0) return 1;
    return (style & kJ2kBypass) != 0 ? 10 : 109;
}

int32_t nextSegmentPasses(int32_t style, int32_t previous) {
    // An HT block (ISO/IEC 15444-15, B.3) has its cleanup pass, after 3k placeholder passes, in
    // one segment and the SigProp and MagRef passes that follow it in the next.
    if ((style & kJ2kHighThroughput) != 0) return previous % 3 == 1 ? 2 : 1;
    if ((style & kJ2kTerminateAll) != 0) return 1;
    if ((style & kJ2kBypass) != 0) return (previous == 1 || previous == 10) ? 2 : 1;
    return 109;
}

// An HT block's contribution before its first cleanup segment (ISO/IEC 15444-15, B.3 and B.4):
// its length bits are counted as for a Part 1 block, first those of the passes up to the
// contribution's last cleanup pass, then, if those say nothing yet, the rest. Passes with no
// bytes are placeholders. Where the style mixes coders, an HT cleanup length is marked by an
// Lblock above 3 and a top bit of 0; any other length with bytes opens a Part 1 block. Sets
// bytes and returns the refinement passes that follow the cleanup, or -1 for a broken header.
int32_t readHtOpening(J2kHeaderBits& bits, J2kCodeBlock& block, int32_t newPasses, int32_t style, uint64_t& bytes) {
    const bool mixed = (style & kJ2kHighThroughputMixed) != 0;
    const int32_t before = block.passCount;
    const int32_t refinementPasses = (before + newPasses - 1) % 3;
    const int32_t cleanupPasses = newPasses - refinementPasses;
    const int32_t allBits = block.lblock + floorLog2(static_cast<uint32_t>(newPasses));
    uint64_t value = 0;
    if (cleanupPasses >= 1) {
        const int32_t cleanupBits = block.lblock + floorLog2(static_cast<uint32_t>(cleanupPasses));
        value = readHeaderBits(bits, cleanupBits);
        if (value != 0 && (!mixed || (block.lblock > 3 && value > 1 && (value >> (cleanupBits - 1)) == 0))) {
            block.segments.push_back({before + cleanupPasses, before + cleanupPasses, value});
            block.htCleanupFound = true;
            bytes = value;
            return refinementPasses;
        }
        const int32_t rest = allBits - cleanupBits;
        value = (value << rest) | readHeaderBits(bits, rest);
    } else {
        value = readHeaderBits(bits, allBits);
    }
    bytes = value;
    if (value == 0) return 0;
    if (!mixed) return -1;
    // The placeholders before were this block's Part 1 passes without bytes: one segment.
    const int32_t passes = before + newPasses;
    const int32_t maxPasses = firstSegmentPasses(partOneStyle(style));
    if (passes > maxPasses) return -1;
    block.partOneCoded = true;
    block.segments.push_back({passes, maxPasses, value});
    return 0;
}

struct PacketReader {
    J2kBytes tileBytes;
    int32_t codingStyleFlags;
    uint64_t pos = 0;
    J2kHeaderBits bits;
    std::vector<J2kCodeBlock*> contributions;
};

// One code-block's part of a packet header (B.10.4 to B.10.7).
bool readBlockHeader(PacketReader& reader, J2kPrecinct& precinct, int32_t j, int32_t layer, int32_t magnitudeBitPlanes,
                     int32_t style, std::vector<std::pair<size_t, uint64_t>>& scratch) {
    J2kHeaderBits& bits = reader.bits;
    J2kCodeBlock& block = precinct.codeBlocks[j];
    bool includedNow = false;
    if (block.included) {
        includedNow = readHeaderBit(bits) != 0;
    } else {
        decodeTagTree(precinct.inclusionTree, j, layer + 1, bits);
        includedNow = precinct.inclusionTree[j].value <= layer;
    }
    block.packetBytes = 0;
    if (!includedNow) return true;
    if (!block.included) {
        int32_t n = 1;
        for (;; ++n) {
            if (n > 64) return false;
            decodeTagTree(precinct.zeroBitPlaneTree, j, n, bits);
            if (bits.overrun) return false;
            if (precinct.zeroBitPlaneTree[j].value < n) break;
        }
        block.bitPlanes = magnitudeBitPlanes - (n - 1);
        block.lblock = 3;
        block.included = true;
    }
    int32_t newPasses = static_cast<int32_t>(readPassCount(bits));
    while (readHeaderBit(bits) != 0) {
        ++block.lblock;
        if (block.lblock > 40 || bits.overrun) return false;
    }
    if (bits.overrun) return false;
    const int32_t packetPasses = newPasses;
    uint64_t total = 0;
    if (block.partOneCoded) style = partOneStyle(style);
    if ((style & kJ2kHighThroughput) != 0 && !block.htCleanupFound) {
        newPasses = readHtOpening(bits, block, newPasses, style, total);
        if (newPasses < 0) return false;
    } else if (block.segments.empty()) {
        block.segments.push_back({0, firstSegmentPasses(style), 0});
    }
    scratch.clear();
    while (newPasses > 0) {
        if (block.segments.back().passes >= block.segments.back().maxPasses)
            block.segments.push_back({0, nextSegmentPasses(style, block.segments.back().maxPasses), 0});
        J2kSegment& segment = block.segments.back();
        const int32_t take = std::min(newPasses, segment.maxPasses - segment.passes);
        const uint64_t bytes = readHeaderBits(bits, block.lblock + floorLog2(static_cast<uint32_t>(take)));
        segment.passes += take;
        scratch.emplace_back(block.segments.size() - 1, bytes);
        newPasses -= take;
    }
    for (const auto& [segmentIndex, bytes] : scratch) {
        block.segments[segmentIndex].length += bytes;
        total += bytes;
    }
    // Held well inside 32 bits whatever the number of layers.
    block.passCount = std::min(block.passCount + packetPasses, 1 << 30);
    block.packetBytes = total;
    reader.contributions.push_back(&block);
    return true;
}

enum class PacketResult { ok, endOfData, broken };

PacketResult readPacket(PacketReader& reader, std::vector<J2kTileComponent>& components,
                        const J2kCodingParams& params, const J2kPacket& packet) {
    static thread_local std::vector<std::pair<size_t, uint64_t>> scratch;
    const uint64_t size = reader.tileBytes.size;
    const uint8_t* data = reader.tileBytes.bytes;
    if (reader.pos >= size) return PacketResult::endOfData;
    if ((reader.codingStyleFlags & 2) != 0 && size - reader.pos >= 6 && data[reader.pos] == 0xFF &&
        data[reader.pos + 1] == 0x91)
        reader.pos += 6;
    if (reader.pos >= size) return PacketResult::broken;
    reader.bits.data = data;
    reader.bits.size = size;
    reader.bits.pos = reader.pos;
    startHeader(reader.bits);
    reader.contributions.clear();
    const bool empty = (reader.bits.byte & 0x80) == 0;
    if (!empty) {
        readHeaderBit(reader.bits);  // the "packet present" bit
        J2kResolution& resolution = components[packet.component].resolutions[packet.resolution];
        const int32_t style = codingStyleOf(params, packet.component).codeBlockStyle;
        for (J2kBand& band : resolution.bands) {
            J2kPrecinct& precinct = band.precincts[packet.precinct];
            const auto blockCount = static_cast<int32_t>(precinct.codeBlocks.size());
            for (int32_t j = 0; j < blockCount; ++j)
                if (!readBlockHeader(reader, precinct, j, packet.layer, band.magnitudeBitPlanes, style, scratch))
                    return PacketResult::broken;
        }
        if (reader.bits.overrun) return PacketResult::broken;
    }
    reader.pos = reader.bits.pos;
    if (!empty && reader.bits.byte == 0xFF && reader.pos < size) ++reader.pos;
    if ((reader.codingStyleFlags & 4) != 0 && size - reader.pos >= 2 && data[reader.pos] == 0xFF &&
        data[reader.pos + 1] == 0x92)
        reader.pos += 2;
    for (J2kCodeBlock* block : reader.contributions) {
        const uint64_t n = std::min(block->packetBytes, size - reader.pos);
        block->data.insert(block->data.end(), data + reader.pos, data + reader.pos + n);
        reader.pos += n;
    }
    return PacketResult::ok;
}

}  // namespace

namespace {

// One progression over ranges of layers, resolutions and components (the whole tile without
// progression order changes). Each precinct's packets come once and in layer order: `given`
// holds, per precinct, how many of its layers have come, the precincts of (component c,
// resolution r) from firstPrecinct[c * resolutions + r] (ISO/IEC 15444-1, B.12 and A.6.6).
struct PacketWalk {
    const std::vector<J2kTileComponent>& components;
    const J2kTileRect& rect;
    int32_t maxLevels;
    const std::function<bool(const J2kPacket&)>& visit;
    size_t resolutions = 0;  // the most any component has
    std::vector<size_t> firstPrecinct;
    std::vector<int32_t> given;
    int64_t stepX = int64_t{1} << 30, stepY = int64_t{1} << 30;
};

bool visitOnce(PacketWalk& walk, int32_t l, int32_t r, size_t c, int64_t k) {
    const size_t first = walk.firstPrecinct[c * walk.resolutions + static_cast<size_t>(r)];
    int32_t& next = walk.given[first + static_cast<size_t>(k)];
    if (l < next) return true;
    next = l + 1;
    return walk.visit({l, r, static_cast<int32_t>(c), static_cast<int32_t>(k)});
}

bool walkProgression(PacketWalk& walk, const J2kProgressionChange& change) {
    const std::vector<J2kTileComponent>& components = walk.components;
    const J2kTileRect& rect = walk.rect;
    const int32_t layers = change.layerEnd;
    const size_t c0 = static_cast<size_t>(std::max(change.componentStart, 0));
    const size_t c1 = std::min(static_cast<size_t>(std::max(change.componentEnd, 0)), components.size());
    const int32_t r0 = std::max(change.resolutionStart, 0);
    const int32_t r1 = std::min(change.resolutionEnd, walk.maxLevels + 1);
    auto inRange = [&](size_t c, int32_t r) { return r >= r0 && r < r1 && r <= levelsOf(components, c); };
    const int32_t order = change.order;
    if (order == 0 || order == 1) {
        const bool layerFirst = order == 0;
        const int32_t outerEnd = layerFirst ? layers : r1;
        const int32_t innerEnd = layerFirst ? r1 : layers;
        for (int32_t a = layerFirst ? 0 : r0; a < outerEnd; ++a)
            for (int32_t b = layerFirst ? r0 : 0; b < innerEnd; ++b) {
                const int32_t l = layerFirst ? a : b, r = layerFirst ? b : a;
                for (size_t c = c0; c < c1; ++c) {
                    if (!inRange(c, r)) continue;
                    const int64_t np = precinctCount(components, c, r);
                    for (int64_t k = 0; k < np; ++k)
                        if (!visitOnce(walk, l, r, c, k)) return false;
                }
            }
        return true;
    }
    // Visits the layers of one precinct; false when the visitor stopped.
    auto atPosition = [&](size_t c, int32_t r, int64_t x, int64_t y) {
        if (!inRange(c, r)) return true;
        const int64_t k = precinctAt(components, c, r, x, y, rect);
        if (k < 0) return true;
        for (int32_t l = 0; l < layers; ++l)
            if (!visitOnce(walk, l, r, c, k)) return false;
        return true;
    };
    auto nextY = [&](int64_t y) { return y + walk.stepY - (y % walk.stepY); };
    auto nextX = [&](int64_t x) { return x + walk.stepX - (x % walk.stepX); };
    if (order == 2) {
        for (int32_t r = r0; r < r1; ++r)
            for (int64_t y = rect.y0; y < rect.y1; y = nextY(y))
                for (int64_t x = rect.x0; x < rect.x1; x = nextX(x))
                    for (size_t c = c0; c < c1; ++c)
                        if (!atPosition(c, r, x, y)) return false;
    } else if (order == 3) {
        for (int64_t y = rect.y0; y < rect.y1; y = nextY(y))
            for (int64_t x = rect.x0; x < rect.x1; x = nextX(x))
                for (size_t c = c0; c < c1; ++c)
                    for (int32_t r = r0; r < r1; ++r)
                        if (!atPosition(c, r, x, y)) return false;
    } else {
        for (size_t c = c0; c < c1; ++c)
            for (int64_t y = rect.y0; y < rect.y1; y = nextY(y))
                for (int64_t x = rect.x0; x < rect.x1; x = nextX(x))
                    for (int32_t r = r0; r < r1; ++r)
                        if (!atPosition(c, r, x, y)) return false;
    }
    return true;
}

}  // namespace

void forEachJ2kPacket(const J2kCodingParams& params, const std::vector<J2kTileComponent>& components,
                      const J2kTileRect& rect, int32_t maxLevels, const std::function<bool(const J2kPacket&)>& visit) {
    PacketWalk walk{components, rect, maxLevels, visit, 0, {}, {}};
    for (const J2kTileComponent& component : components)
        walk.resolutions = std::max(walk.resolutions, component.resolutions.size());
    walk.firstPrecinct.assign(components.size() * walk.resolutions, 0);
    size_t precincts = 0;
    for (size_t c = 0; c < components.size(); ++c) {
        const int32_t levels = levelsOf(components, c);
        for (int32_t r = 0; r <= levels; ++r) {
            walk.firstPrecinct[c * walk.resolutions + static_cast<size_t>(r)] = precincts;
            precincts += static_cast<size_t>(precinctCount(components, c, r));
            const J2kResolution& res = components[c].resolutions[r];
            walk.stepX = std::min(walk.stepX, int64_t{1} << std::min(res.precinctWidthExp + levels - r, 30));
            walk.stepY = std::min(walk.stepY, int64_t{1} << std::min(res.precinctHeightExp + levels - r, 30));
        }
    }
    walk.given.assign(precincts, 0);
    if (params.progressionChanges.empty()) {
        const J2kProgressionChange whole{0, 0, params.layers, maxLevels + 1, static_cast<int32_t>(components.size()),
                                         params.progressionOrder};
        walkProgression(walk, whole);
        return;
    }
    for (const J2kProgressionChange& change : params.progressionChanges)
        if (!walkProgression(walk, change)) return;
}

std::vector<J2kPacket> buildPacketSequence(const J2kCodingParams& params,
                                           const std::vector<J2kTileComponent>& components, const J2kTileRect& rect,
                                           int32_t maxLevels) {
    std::vector<J2kPacket> sequence;
    forEachJ2kPacket(params, components, rect, maxLevels, [&](const J2kPacket& packet) {
        sequence.push_back(packet);
        return true;
    });
    return sequence;
}

bool readPackets(const J2kCodingParams& params, J2kBytes data, std::vector<J2kTileComponent>& components,
                 const J2kTileRect& rect, int32_t maxLevels) {
    PacketReader reader{data, params.codingStyleFlags, 0, {}, {}};
    bool ok = true;
    forEachJ2kPacket(params, components, rect, maxLevels, [&](const J2kPacket& packet) {
        const PacketResult result = readPacket(reader, components, params, packet);
        if (result == PacketResult::broken) ok = false;
        return result == PacketResult::ok;
    });
    return ok;
}

}  // namespace velmora
