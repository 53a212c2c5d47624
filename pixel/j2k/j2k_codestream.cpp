// JPEG 2000 codestream parser: main header and tile-part headers (ISO/IEC 15444-1, Annex A).
#include "pixel/j2k/j2k_codestream.h"

#include <cstddef>

#include <algorithm>
#include <bit>

namespace velmora {
namespace {

constexpr uint32_t kSot = 0xFF90;
constexpr uint32_t kSod = 0xFF93;
constexpr uint32_t kEoc = 0xFFD9;
constexpr uint32_t kSiz = 0xFF51;
constexpr uint32_t kCod = 0xFF52;
constexpr uint32_t kCoc = 0xFF53;
constexpr uint32_t kQcd = 0xFF5C;
constexpr uint32_t kQcc = 0xFF5D;
constexpr uint32_t kPoc = 0xFF5F;
constexpr uint32_t kPpm = 0xFF60;
constexpr uint32_t kPpt = 0xFF61;
constexpr uint32_t kCap = 0xFF50;

uint32_t read16(const uint8_t* bytes, uint64_t at) {
    return (static_cast<uint32_t>(bytes[at]) << 8) | bytes[at + 1];
}
uint32_t read32(const uint8_t* bytes, uint64_t at) {
    return (read16(bytes, at) << 16) | read16(bytes, at + 2);
}

// COD body from p + 4 (Scod, SGcod, SPcod) into the coding fields; end is the segment end.
bool parseCod(const uint8_t* bytes, uint64_t p, uint64_t end, J2kCodingParams& params) {
    if (p + 9 > end) return false;  // the SGcod fields must lie inside the segment
    J2kCodingParams updated = params;
    updated.codingStyleFlags = bytes[p + 4];
    updated.progressionOrder = bytes[p + 5];
    updated.layers = static_cast<int32_t>(read16(bytes, p + 6));
    updated.multiComponentTransform = bytes[p + 8];
    if (!parseCodingStyle(bytes, p + 9, end, (bytes[p + 4] & 1) != 0, updated.defaultCodingStyle)) return false;
    params = updated;
    return true;
}

// Component index of a COC or QCC at p + 4; returns the position after it, 0 on failure.
uint64_t componentIndex(const uint8_t* bytes, uint64_t p, uint64_t end, int32_t componentCount, int32_t& index) {
    const uint64_t width = componentCount > 256 ? 2 : 1;
    if (p + 4 + width > end) return 0;
    index = static_cast<int32_t>(width == 2 ? read16(bytes, p + 4) : bytes[p + 4]);
    if (index >= componentCount) return 0;
    return p + 4 + width;
}

bool parseCoc(const uint8_t* bytes, uint64_t p, uint64_t end, int32_t componentCount, J2kCodingParams& params) {
    int32_t index = 0;
    const uint64_t at = componentIndex(bytes, p, end, componentCount, index);
    if (at == 0 || at >= end) return false;
    J2kCodingStyle style;
    if (!parseCodingStyle(bytes, at + 1, end, (bytes[at] & 1) != 0, style)) return false;
    params.componentCodingStyles[index] = style;
    params.hasComponentCodingStyle[index] = true;
    return true;
}

bool parseQcc(const uint8_t* bytes, uint64_t p, uint64_t end, int32_t componentCount, J2kCodingParams& params) {
    int32_t index = 0;
    const uint64_t at = componentIndex(bytes, p, end, componentCount, index);
    if (at == 0) return false;
    J2kQuantization quantization;
    if (!parseQuantization(bytes, at, end, quantization)) return false;
    params.componentQuantizations[index] = quantization;
    params.hasComponentQuantization[index] = true;
    return true;
}

// CAP (ISO/IEC 15444-1 A.5.2 as extended by ISO/IEC 15444-15 A.3): Pcap has bit 32 - i set
// for each Part i with capabilities, and one 16-bit Ccap_i follows per bit, in Part order.
bool parseCap(const uint8_t* bytes, uint64_t p, uint32_t length, J2kCodestream& codestream) {
    if (length < 6) return false;
    const uint32_t pcap = read32(bytes, p + 4);
    if (length != 6 + 2 * static_cast<uint32_t>(std::popcount(pcap))) return false;
    constexpr uint32_t kPart15 = 1u << (32 - 15);
    if ((pcap & kPart15) != 0) {
        const auto before = static_cast<uint64_t>(std::popcount(pcap >> (32 - 14)));
        codestream.hasHtCapabilities = true;
        codestream.htCapabilities = static_cast<int32_t>(read16(bytes, p + 8 + 2 * before));
    }
    return true;
}

bool parseSiz(const uint8_t* bytes, uint64_t p, uint32_t length, J2kCodestream& codestream) {
    if (length < 38) return false;
    codestream.capabilities = static_cast<int32_t>(read16(bytes, p + 4));
    const uint32_t components = read16(bytes, p + 38);
    if (length < 38 + 3 * components) return false;
    uint32_t values[8];
    for (int i = 0; i < 8; ++i) values[i] = read32(bytes, p + 6 + 4 * static_cast<uint64_t>(i));
    // Every coordinate is held in 32 signed bits.
    for (uint32_t value : values)
        if (value > 0x7FFFFFFFu) return false;
    codestream.imageX1 = static_cast<int32_t>(values[0]);
    codestream.imageY1 = static_cast<int32_t>(values[1]);
    codestream.imageX0 = static_cast<int32_t>(values[2]);
    codestream.imageY0 = static_cast<int32_t>(values[3]);
    codestream.tileWidth = static_cast<int32_t>(values[4]);
    codestream.tileHeight = static_cast<int32_t>(values[5]);
    codestream.tileOriginX = static_cast<int32_t>(values[6]);
    codestream.tileOriginY = static_cast<int32_t>(values[7]);
    if (components < 1 || components > kJ2kMaxComponents) return false;
    codestream.componentCount = static_cast<int32_t>(components);
    if (codestream.tileWidth <= 0 || codestream.tileHeight <= 0) return false;
    if (codestream.imageX0 >= codestream.imageX1 || codestream.imageY0 >= codestream.imageY1) return false;
    const int64_t area = static_cast<int64_t>(codestream.imageX1 - codestream.imageX0) *
                         static_cast<int64_t>(codestream.imageY1 - codestream.imageY0);
    if (area > (int64_t{1} << 28)) return false;
    for (uint32_t i = 0; i < components; ++i) {
        const uint64_t at = p + 40 + 3 * static_cast<uint64_t>(i);
        const uint8_t ssiz = bytes[at];
        if ((ssiz & 0x7F) > 15 || bytes[at + 1] != 1 || bytes[at + 2] != 1) return false;
        J2kComponentInfo& info = codestream.components[i];
        info.precision = (ssiz & 0x7F) + 1;
        info.isSigned = (ssiz & 0x80) != 0;
        info.dx = 1;
        info.dy = 1;
    }
    return true;
}

// POC at p (ISO/IEC 15444-1 A.6.6): entries of 7 bytes (fewer than 257 components). A
// component end of 0 stands for 256.
bool parsePoc(const uint8_t* bytes, uint64_t p, uint64_t end, int32_t componentCount,
              std::vector<J2kProgressionChange>& changes) {
    if (componentCount < 1 || end < p + 4 || (end - p - 4) % 7 != 0 || end - p - 4 == 0) return false;
    for (uint64_t q = p + 4; q < end; q += 7) {
        J2kProgressionChange change;
        change.resolutionStart = bytes[q];
        change.componentStart = bytes[q + 1];
        change.layerEnd = static_cast<int32_t>(read16(bytes, q + 2));
        change.resolutionEnd = bytes[q + 4];
        change.componentEnd = bytes[q + 5] == 0 ? 256 : bytes[q + 5];
        change.order = bytes[q + 6];
        if (change.order > 4 || change.resolutionStart > kJ2kMaxLevels) return false;
        changes.push_back(change);
    }
    return true;
}

// Main header from the SIZ marker at p; on success pos is where the tile-parts start.
bool parseMainHeader(J2kCodestream& codestream, const uint8_t* bytes, uint64_t size, uint64_t p, uint64_t& pos) {
    bool haveSiz = false, haveCod = false, haveQcd = false;
    J2kCodingParams& params = codestream.mainParams;
    for (;;) {
        const uint32_t marker = read16(bytes, p);
        if (marker == kSot) break;
        if (marker == kEoc) return false;
        const uint32_t length = read16(bytes, p + 2);
        const uint64_t next = p + 2 + length;
        if (next > size) return false;
        if (marker == kSiz) {
            if (!parseSiz(bytes, p, length, codestream)) return false;
            haveSiz = true;
        } else if (marker == kCap) {
            if (!parseCap(bytes, p, length, codestream)) return false;
        } else if (marker == kCod) {
            if (!parseCod(bytes, p, next, params)) return false;
            haveCod = true;
        } else if (marker == kCoc) {
            // Before SIZ the component count is 0, so any COC is refused.
            if (!parseCoc(bytes, p, next, codestream.componentCount, params)) return false;
        } else if (marker == kQcd) {
            if (!parseQuantization(bytes, p + 4, next, params.defaultQuantization)) return false;
            haveQcd = true;
        } else if (marker == kQcc) {
            if (!parseQcc(bytes, p, next, codestream.componentCount, params)) return false;
        } else if (marker == kPoc) {
            if (!parsePoc(bytes, p, next, codestream.componentCount, params.progressionChanges)) return false;
        } else if (marker == kPpm || marker == kPpt) {
            return false;
        }
        if (size - next < 4) {
            p = next;
            break;
        }
        p = next;
    }
    pos = p;
    return haveSiz && haveCod && haveQcd;
}

// The tile's own parameters, made from the main header's on the first change.
J2kCodingParams& editableParams(J2kCodestream& codestream, J2kTileParams& tile) {
    if (tile.ownParams < 0) {
        tile.ownParams = static_cast<int32_t>(codestream.tileCodingParams.size());
        codestream.tileCodingParams.push_back(codestream.mainParams);
    }
    return codestream.tileCodingParams[static_cast<size_t>(tile.ownParams)];
}

bool parseTilePartHeader(J2kCodestream& codestream, const uint8_t* bytes, uint64_t q, uint64_t end,
                         J2kTileParams& tile) {
    for (;;) {
        const uint32_t marker = read16(bytes, q);
        if (marker == kSod) {
            if (q + 2 < end) appendTileData(tile, bytes + q + 2, end - q - 2);
            return true;
        }
        if (end - q < 4) return true;
        const uint32_t length = read16(bytes, q + 2);
        const uint64_t next = q + 2 + length;
        if (next > end) return false;
        if (marker == kCod) {
            J2kCodingParams& params = editableParams(codestream, tile);
            if (!parseCod(bytes, q, next, params)) return false;
            params.hasComponentCodingStyle.fill(false);
        } else if (marker == kCoc) {
            if (!parseCoc(bytes, q, next, codestream.componentCount, editableParams(codestream, tile))) return false;
        } else if (marker == kQcd) {
            J2kCodingParams& params = editableParams(codestream, tile);
            if (!parseQuantization(bytes, q + 4, next, params.defaultQuantization)) return false;
            params.hasComponentQuantization.fill(false);
        } else if (marker == kQcc) {
            if (!parseQcc(bytes, q, next, codestream.componentCount, editableParams(codestream, tile))) return false;
        } else if (marker == kPoc) {
            // Added after the main header's changes, as OpenJPEG and Grok read and write them.
            J2kCodingParams& params = editableParams(codestream, tile);
            if (!parsePoc(bytes, q, next, codestream.componentCount, params.progressionChanges)) return false;
        } else if (marker == kPpt) {
            return false;
        }
        if (end - next < 2) return true;
        q = next;
    }
}

}  // namespace

void appendTileData(J2kTileParams& tile, const uint8_t* bytes, uint64_t size) {
    if (tile.singlePart == nullptr && tile.data.empty()) {
        tile.singlePart = bytes;
        tile.singlePartSize = size;
        return;
    }
    if (tile.singlePart != nullptr) {
        tile.data.assign(tile.singlePart, tile.singlePart + tile.singlePartSize);
        tile.singlePart = nullptr;
        tile.singlePartSize = 0;
    }
    tile.data.insert(tile.data.end(), bytes, bytes + size);
}

bool parseCodingStyle(const uint8_t* bytes, uint64_t start, uint64_t end, bool hasPrecincts, J2kCodingStyle& style) {
    if (start > end || end - start < 5) return false;
    J2kCodingStyle parsed;
    parsed.decompositionLevels = bytes[start];
    const int32_t widthNibble = bytes[start + 1] & 0x0F;
    const int32_t heightNibble = bytes[start + 2] & 0x0F;
    parsed.codeBlockWidthExp = widthNibble + 2;
    parsed.codeBlockHeightExp = heightNibble + 2;
    parsed.codeBlockStyle = bytes[start + 3];
    parsed.transform = bytes[start + 4];
    if (parsed.decompositionLevels > kJ2kMaxLevels || widthNibble > 8 || heightNibble > 8 ||
        widthNibble + heightNibble > 8)
        return false;
    // The mixed-coder bit means something only beside the HT bit (ISO/IEC 15444-15, A.2).
    if ((parsed.codeBlockStyle & kJ2kHighThroughputMixed) != 0 && (parsed.codeBlockStyle & kJ2kHighThroughput) == 0)
        return false;
    for (int32_t r = 0; r <= parsed.decompositionLevels; ++r) {
        if (hasPrecincts) {
            const uint64_t at = start + 5 + static_cast<uint64_t>(r);
            if (at >= end) return false;
            parsed.precinctWidthExp[r] = bytes[at] & 0x0F;
            parsed.precinctHeightExp[r] = bytes[at] >> 4;
        } else {
            parsed.precinctWidthExp[r] = 15;
            parsed.precinctHeightExp[r] = 15;
        }
    }
    style = parsed;
    return true;
}

bool parseQuantization(const uint8_t* bytes, uint64_t start, uint64_t end, J2kQuantization& quantization) {
    if (start >= end) return false;
    J2kQuantization parsed;
    const uint8_t sqcd = bytes[start];
    parsed.style = sqcd & 0x1F;
    parsed.guardBits = sqcd >> 5;
    uint64_t at = start + 1;
    if (parsed.style == 0) {
        while (at < end && parsed.stepCount < kJ2kMaxQuantSteps) {
            parsed.exponents[parsed.stepCount] = bytes[at] >> 3;
            parsed.mantissas[parsed.stepCount] = 0;
            ++parsed.stepCount;
            ++at;
        }
    } else if (parsed.style == 1 || parsed.style == 2) {
        while (at + 2 <= end && parsed.stepCount < kJ2kMaxQuantSteps) {
            parsed.exponents[parsed.stepCount] = bytes[at] >> 3;
            parsed.mantissas[parsed.stepCount] = ((bytes[at] & 7) << 8) | bytes[at + 1];
            ++parsed.stepCount;
            at += 2;
        }
    } else {
        return false;
    }
    if (parsed.stepCount == 0) return false;
    quantization = parsed;
    return true;
}

bool parseJ2kCodestream(J2kCodestream& codestream, const uint8_t* bytes, uint64_t byteCount) {
    if (bytes == nullptr || byteCount < 4) return false;
    uint64_t start = byteCount;
    for (uint64_t i = 0; i + 4 <= byteCount; ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == 0x4F && bytes[i + 2] == 0xFF && bytes[i + 3] == 0x51) {
            start = i;
            break;
        }
    }
    if (start == byteCount || byteCount - start < 6) return false;
    uint64_t pos = 0;
    if (!parseMainHeader(codestream, bytes, byteCount, start + 2, pos)) return false;

    const int64_t across = (int64_t{codestream.imageX1} - codestream.tileOriginX + codestream.tileWidth - 1) /
                           codestream.tileWidth;
    const int64_t down = (int64_t{codestream.imageY1} - codestream.tileOriginY + codestream.tileHeight - 1) /
                         codestream.tileHeight;
    if (across <= 0 || down <= 0 || across * down > 65535) return false;
    codestream.tilesAcross = static_cast<int32_t>(across);
    codestream.tilesDown = static_cast<int32_t>(down);
    const auto tileCount = static_cast<uint32_t>(across * down);
    codestream.tiles.assign(tileCount, J2kTileParams{});

    while (byteCount - pos >= 12) {
        if (read16(bytes, pos) != kSot) break;
        const uint32_t index = read16(bytes, pos + 4);
        if (index >= tileCount) return false;
        J2kTileParams& tile = codestream.tiles[index];
        tile.present = true;
        const uint32_t psot = read32(bytes, pos + 6);
        const uint64_t end = (psot != 0 && psot <= byteCount - pos) ? pos + psot : byteCount;
        if (end >= pos + 14 && !parseTilePartHeader(codestream, bytes, pos + 12, end, tile)) return false;
        pos = end;
    }
    return true;
}

}  // namespace velmora
