#pragma once
// The structure of one JPEG 2000 tile (ISO/IEC 15444-1, Annex B): tile-components, resolution
// levels, sub-bands with their quantisation, precincts, code-blocks and tag trees.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel/j2k/j2k_codestream.h"
#include "pixel/j2k/j2k_tag_tree.h"

namespace velmora {

struct J2kSegment {
    int32_t passes = 0;
    int32_t maxPasses = 0;
    uint64_t length = 0;
};

struct J2kCodeBlock {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // band coordinates
    bool included = false;
    int32_t bitPlanes = 0;
    int32_t lblock = 3;
    int32_t passCount = 0;
    // An HT block's passes before its first cleanup segment with bytes are placeholders.
    bool htCleanupFound = false;
    // A block coded by Part 1 in a tile-component whose style lets HT and Part 1 blocks mix.
    bool partOneCoded = false;
    std::vector<J2kSegment> segments;
    std::vector<uint8_t> data;
    uint64_t packetBytes = 0;
};

struct J2kPrecinct {
    int32_t codeBlocksWide = 0;
    int32_t codeBlocksHigh = 0;
    std::vector<J2kCodeBlock> codeBlocks;
    std::vector<TagTreeNode> inclusionTree;
    std::vector<TagTreeNode> zeroBitPlaneTree;
};

struct J2kBand {
    int32_t orientation = 0;  // 0 LL, 1 HL, 2 LH, 3 HH
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int32_t magnitudeBitPlanes = 0;
    float stepSize = 1.0f;
    std::vector<J2kPrecinct> precincts;
    // The band's samples inside its tile-component's buffer (see attachJ2kBuffer): row y of
    // the band starts at coefficients + y * stride. Null for a band that is not reconstructed.
    float* coefficients = nullptr;
    // The same place in the integer samples, for a tile-component the reversible path keeps in
    // integers (then coefficients is null).
    int32_t* integerCoefficients = nullptr;
    size_t stride = 0;
    // The largest magnitude stored into the band, for the integer path's range check.
    uint32_t largest = 0;
};

struct J2kResolution {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    int32_t precinctsWide = 0;
    int32_t precinctsHigh = 0;
    int32_t precinctWidthExp = 15;
    int32_t precinctHeightExp = 15;
    std::vector<J2kBand> bands;
};

struct J2kTileComponent {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    std::vector<J2kResolution> resolutions;
    // Samples of the reconstructed resolution level, row-major with the level's width as
    // stride. Before the inverse wavelet it holds the sub-bands in the layout of the
    // transform: at every level the lower level's samples top left, HL to their right, LH
    // below them and HH below HL.
    std::vector<float> samples;
    // The same for the reversible path in integers (see attachJ2kBuffer); empty otherwise.
    std::vector<int32_t> integers;
};

// Up to this magnitude every sample of the reversible path is an integer that float arithmetic
// holds and sums exactly, so the integer path gives the same values as the float one.
constexpr uint32_t kJ2kExactLimit = uint32_t{1} << 22;

struct J2kTileRect {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// The tile's rectangle on the reference grid (B.3); empty when the tile grid misses the image.
[[nodiscard]] J2kTileRect j2kTileRect(const J2kCodestream& codestream, int32_t tileIndex);

// ceil(value / 2^shift) and floor(value / 2^shift) for non-negative values, shift 0..63.
inline int64_t ceilShift(int64_t value, int32_t shift) {
    return shift >= 63 ? (value > 0 ? 1 : 0) : (value + (int64_t{1} << shift) - 1) >> shift;
}
inline int64_t floorShift(int64_t value, int32_t shift) { return shift >= 63 ? 0 : value >> shift; }

// Builds the tile-components of a tile with the given coding parameters. False when a
// precinct exponent of 0 appears above level 0, a sub-band has no quantisation entry, or the
// tile would need more precincts and code-blocks than maxStructures.
[[nodiscard]] bool buildJ2kTileStructure(const J2kCodestream& codestream, const J2kCodingParams& params,
                                         const J2kTileRect& rect, uint64_t maxStructures,
                                         std::vector<J2kTileComponent>& components);

// Allocates the samples of resolution level `levels` (zeros), as integers when asked, and points
// every band up to that level at its place in them. False when a band's size does not fit its
// place.
[[nodiscard]] bool attachJ2kBuffer(J2kTileComponent& component, int32_t levels, bool integer = false);

// Whether the bands of one level fit their places in it, as attachJ2kBuffer checks them.
[[nodiscard]] bool j2kBandsFit(const J2kTileComponent& component, int32_t level);

// Moves an integer tile-component's samples into its float samples (the values unchanged, as
// float conversion gives them) and points the bands at those.
void floatJ2kBuffer(J2kTileComponent& component, int32_t levels);

// Sub-band quantisation (E.1): magnitude bit-planes and step size of one band.
[[nodiscard]] bool quantizeBand(const J2kQuantization& quantization, const J2kCodingStyle& style, int32_t precision,
                                int32_t resolution, int32_t orientation, J2kBand& band);

}  // namespace velmora
