#pragma once
// JPEG 2000 codestream: the main-header and tile-part parameters (ISO/IEC 15444-1, Annex A) and
// their parser. The parser copies each tile's packet data; nothing else outlives the call.
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace velmora {

inline constexpr int32_t kJ2kMaxComponents = 4;
inline constexpr int32_t kJ2kMaxLevels = 32;
inline constexpr int32_t kJ2kMaxQuantSteps = 100;

struct J2kComponentInfo {
    int32_t precision = 8;
    bool isSigned = false;
    int32_t dx = 1;
    int32_t dy = 1;
};

struct J2kCodingStyle {
    int32_t decompositionLevels = 0;
    int32_t codeBlockWidthExp = 6;
    int32_t codeBlockHeightExp = 6;
    int32_t codeBlockStyle = 0;
    int32_t transform = 1;  // 0: 9/7 irreversible, anything else: 5/3 reversible
    std::array<int32_t, kJ2kMaxLevels + 1> precinctWidthExp = filled(15);
    std::array<int32_t, kJ2kMaxLevels + 1> precinctHeightExp = filled(15);

    static constexpr std::array<int32_t, kJ2kMaxLevels + 1> filled(int32_t value) {
        std::array<int32_t, kJ2kMaxLevels + 1> result{};
        for (int32_t& entry : result) entry = value;
        return result;
    }
};

// Code-block style bits (SPcod).
inline constexpr int32_t kJ2kBypass = 1;
inline constexpr int32_t kJ2kResetContexts = 2;
inline constexpr int32_t kJ2kTerminateAll = 4;
inline constexpr int32_t kJ2kVerticallyCausal = 8;
inline constexpr int32_t kJ2kPredictableTermination = 16;
inline constexpr int32_t kJ2kSegmentationSymbols = 32;
// ISO/IEC 15444-15, A.2: bit 6 makes every code-block an HT block; with bit 7 as well the
// choice is made per code-block (mixed), by its packet headers.
inline constexpr int32_t kJ2kHighThroughput = 64;
inline constexpr int32_t kJ2kHighThroughputMixed = 128;

// The style of the blocks a mixed-coder tile-component codes without HT (ISO/IEC 15444-1).
[[nodiscard]] constexpr int32_t partOneStyle(int32_t style) {
    return style & ~(kJ2kHighThroughput | kJ2kHighThroughputMixed);
}

struct J2kQuantization {
    int32_t style = 0;  // 0 none, 1 scalar derived, 2 scalar expounded
    int32_t guardBits = 0;
    int32_t stepCount = 0;
    std::array<int32_t, kJ2kMaxQuantSteps> exponents{};
    std::array<int32_t, kJ2kMaxQuantSteps> mantissas{};
};

// The coding parameters that a tile-part header may override (fields copied by value).
// A progression order change (POC, ISO/IEC 15444-1 A.6.6): the packets of layers below layerEnd,
// resolutions resolutionStart .. resolutionEnd - 1 and components componentStart ..
// componentEnd - 1 that have not come yet, in progression `order`.
struct J2kProgressionChange {
    int32_t resolutionStart = 0;
    int32_t componentStart = 0;
    int32_t layerEnd = 0;
    int32_t resolutionEnd = 0;
    int32_t componentEnd = 0;
    int32_t order = 0;
};

struct J2kCodingParams {
    int32_t progressionOrder = 0;
    // Empty: the whole tile in progressionOrder.
    std::vector<J2kProgressionChange> progressionChanges;
    int32_t layers = 1;
    int32_t multiComponentTransform = 0;
    int32_t codingStyleFlags = 0;  // bit 0 precincts, bit 1 SOP, bit 2 EPH
    J2kCodingStyle defaultCodingStyle;
    std::array<bool, kJ2kMaxComponents> hasComponentCodingStyle{};
    std::array<J2kCodingStyle, kJ2kMaxComponents> componentCodingStyles{};
    J2kQuantization defaultQuantization;
    std::array<bool, kJ2kMaxComponents> hasComponentQuantization{};
    std::array<J2kQuantization, kJ2kMaxComponents> componentQuantizations{};
};

// A tile's parameters: those of the main header until a tile-part header changes them, and
// from then on its own copy (ownParams indexes J2kCodestream::tileCodingParams), so that tens
// of thousands of tiles do not each carry a copy of the main header's tables.
struct J2kTileParams {
    int32_t ownParams = -1;
    // The bytes after SOD of every tile-part, in stream order. A tile of one tile-part refers
    // to them in the input (singlePart) instead of copying them; see tileData.
    std::vector<uint8_t> data;
    const uint8_t* singlePart = nullptr;
    uint64_t singlePartSize = 0;
    bool present = false;
};

struct J2kBytes {
    const uint8_t* bytes = nullptr;
    uint64_t size = 0;
};

inline J2kBytes tileData(const J2kTileParams& tile) {
    if (tile.singlePart != nullptr) return {tile.singlePart, tile.singlePartSize};
    return {tile.data.data(), tile.data.size()};
}

// Appends one tile-part's bytes (which stay valid while the codestream is decoded).
void appendTileData(J2kTileParams& tile, const uint8_t* bytes, uint64_t size);

struct J2kCodestream {
    // Rsiz, and Ccap15 of the CAP marker when it lists ISO/IEC 15444-15 (A.2, A.3 there):
    // what the codestream announces of HT blocks; the coding styles decide what is decoded.
    int32_t capabilities = 0;
    bool hasHtCapabilities = false;
    int32_t htCapabilities = 0;
    int32_t imageX1 = 0;
    int32_t imageY1 = 0;
    int32_t imageX0 = 0;
    int32_t imageY0 = 0;
    int32_t tileWidth = 0;
    int32_t tileHeight = 0;
    int32_t tileOriginX = 0;
    int32_t tileOriginY = 0;
    int32_t componentCount = 0;
    std::array<J2kComponentInfo, kJ2kMaxComponents> components{};
    J2kCodingParams mainParams;
    // The decoded frame in the codec's output layout (pixel-interleaved, bytesPerSample
    // little-endian bytes per sample); it takes the place of separate component planes.
    std::vector<uint8_t> output;
    int32_t bytesPerSample = 2;
    int32_t tilesAcross = 0;
    int32_t tilesDown = 0;
    std::vector<J2kTileParams> tiles;
    std::vector<J2kCodingParams> tileCodingParams;
    // Resolution levels left out at the top (0: full size). The output then holds the image
    // at 1 / 2^discardLevels of its size, as the lower resolutions give it.
    int32_t discardLevels = 0;
    int32_t planeWidth = 0;
    int32_t planeHeight = 0;
};

// The tiles' data may refer into bytes, which must outlive the codestream.
[[nodiscard]] bool parseJ2kCodestream(J2kCodestream& codestream, const uint8_t* bytes, uint64_t byteCount);
[[nodiscard]] bool parseCodingStyle(const uint8_t* bytes, uint64_t start, uint64_t end, bool hasPrecincts,
                                    J2kCodingStyle& style);
[[nodiscard]] bool parseQuantization(const uint8_t* bytes, uint64_t start, uint64_t end, J2kQuantization& quantization);

inline const J2kCodingParams& tileParams(const J2kCodestream& codestream, const J2kTileParams& tile) {
    return tile.ownParams < 0 ? codestream.mainParams : codestream.tileCodingParams[static_cast<size_t>(tile.ownParams)];
}

inline const J2kCodingStyle& codingStyleOf(const J2kCodingParams& params, int32_t component) {
    return params.hasComponentCodingStyle[component] ? params.componentCodingStyles[component]
                                                     : params.defaultCodingStyle;
}
inline const J2kQuantization& quantizationOf(const J2kCodingParams& params, int32_t component) {
    return params.hasComponentQuantization[component] ? params.componentQuantizations[component]
                                                      : params.defaultQuantization;
}

}  // namespace velmora
