// JPEG 2000 (ISO/IEC 15444-1) decoder entry and tile driver.
#include "pixel/j2k/j2k_decoder.h"

#include <cstddef>

#include <algorithm>
#include <array>
#include <new>
#include <type_traits>
#include <stdexcept>

#include "base/checked_alloc.h"
#include "pixel/j2k/ht_code_block.h"
#include "pixel/j2k/j2k_band_rows.h"
#include "pixel/j2k/j2k_code_block.h"
#include "pixel/j2k/j2k_colour.h"
#include "pixel/j2k/j2k_dequantize.h"
#include "pixel/j2k/j2k_output.h"
#include "pixel/j2k/j2k_packets.h"
#include "pixel/j2k/j2k_tile.h"
#include "pixel/j2k/j2k_wavelet.h"

namespace velmora {
namespace {

// Precincts and code-blocks one tile may have: generous for real streams, and bounded by the
// tile's data so that a few bytes cannot ask for gigabytes of empty structure.
uint64_t structureLimit(uint64_t dataBytes) {
    const uint64_t limit = (uint64_t{1} << 18) + 16 * std::min<uint64_t>(dataBytes, uint64_t{1} << 30);
    return std::min<uint64_t>(limit, uint64_t{1} << 26);
}

// The block decoders of a tile, and the coding style of the component whose blocks they decode.
struct BlockCoders {
    CodeBlockCoder coder;
    HtBlockCoder htCoder;
};
struct ComponentCoders {
    BlockCoders* coders = nullptr;
    const J2kCodingStyle* style = nullptr;
};

// One block through the coder its packet headers chose: HT, or Part 1 (the style's own, or a
// Part 1 block among HT ones).
bool decodeBlock(BlockCoders& coders, const J2kBand& band, const J2kCodeBlock& block, int32_t style,
                 std::vector<int32_t>& values) {
    if ((style & kJ2kHighThroughput) != 0 && !block.partOneCoded)
        return decodeHtCodeBlock(coders.htCoder, block, style, values);
    return decodeCodeBlock(coders.coder, block, band.orientation, partOneStyle(style), values);
}

bool decodeBlockOf(void* context, const J2kBand& band, const J2kCodeBlock& block, std::vector<int32_t>& values) {
    const ComponentCoders& c = *static_cast<const ComponentCoders*>(context);
    return decodeBlock(*c.coders, band, block, c.style->codeBlockStyle, values);
}

// Decodes and stores the blocks of the kept levels, unless they are left to band rows (lazy),
// and drops the blocks' data.
void decodeBlocks(std::vector<J2kTileComponent>& components, const J2kCodingParams& params, int32_t discardLevels,
                  BlockCoders& coders, bool lazy) {
    std::vector<int32_t> values;
    for (size_t c = 0; c < components.size(); ++c) {
        const J2kCodingStyle& style = codingStyleOf(params, static_cast<int32_t>(c));
        const bool reversible = style.transform != 0;
        const auto keep = static_cast<int32_t>(components[c].resolutions.size()) - discardLevels;
        for (int32_t r = 0; r < static_cast<int32_t>(components[c].resolutions.size()); ++r) {
            if (lazy && r < keep) continue;
            for (J2kBand& band : components[c].resolutions[r].bands)
                for (J2kPrecinct& precinct : band.precincts)
                    for (J2kCodeBlock& block : precinct.codeBlocks) {
                        if (r < keep && block.included && block.bitPlanes > 0 && block.x0 < block.x1 &&
                            block.y0 < block.y1 && decodeBlock(coders, band, block, style.codeBlockStyle, values))
                            storeCodeBlock(band, block, reversible, values);
                        std::vector<uint8_t>().swap(block.data);
                        std::vector<J2kSegment>().swap(block.segments);
                    }
        }
    }
}

// Sets up the rows of every kept level of one component, each fed by the one below and by
// its bands' rows; levels[top - 1] gives the component's rows.
template <typename T>
bool startComponentRows(J2kTileComponent& component, int32_t top, bool integer,
                        bool reversible, ComponentCoders& context, std::vector<std::array<J2kBandRows, 3>>& bandRows,
                        std::vector<J2kLevelRows<T>>& levels) {
    bandRows.resize(static_cast<size_t>(top) + 1);
    levels.resize(static_cast<size_t>(top));
    prepareJ2kBandRows(bandRows[0][0], component.resolutions[0].bands[0], integer, reversible, decodeBlockOf, &context);
    for (int32_t r = 1; r <= top; ++r) {
        J2kLevelRows<T>& level = levels[static_cast<size_t>(r) - 1];
        for (J2kBand& band : component.resolutions[r].bands) {
            const int32_t b = band.orientation - 1;
            if (b < 0 || b > 2) continue;
            prepareJ2kBandRows(bandRows[r][b], band, integer, reversible, decodeBlockOf, &context);
            level.bands[b] = &bandRows[r][b];
        }
        if (r == 1)
            level.lowerBand = &bandRows[0][0];
        else
            level.lowerLevel = &levels[static_cast<size_t>(r) - 2];
        if (!startJ2kLevelRows(level, component, r, reversible)) return false;
    }
    return true;
}

// The tile a row at a time: no level and no band is held whole, and each finished row goes
// through the colour transform and into the output at once.
template <typename T>
bool decodeTileRowsOf(J2kCodestream& codestream, const J2kCodingParams& params, const J2kTileRect& rect,
                      std::vector<J2kTileComponent>& components, bool integer, bool& inexact) {
    const int32_t d = codestream.discardLevels;
    const size_t componentCount = components.size();
    std::vector<int32_t> top(componentCount);
    for (size_t c = 0; c < componentCount; ++c) {
        top[c] = codingStyleOf(params, static_cast<int32_t>(c)).decompositionLevels - d;
        // The checks of attachJ2kBuffer.
        for (int32_t r = 0; r <= top[c]; ++r)
            if (!j2kBandsFit(components[c], r)) return false;
    }
    // Only the blocks of the discarded levels are dropped here; the others are decoded as
    // their rows are needed.
    BlockCoders coders;
    decodeBlocks(components, params, d, coders, true);
    const int32_t x0 = static_cast<int32_t>(ceilShift(rect.x0, d));
    const int32_t y0 = static_cast<int32_t>(ceilShift(rect.y0, d));
    const int32_t width = static_cast<int32_t>(ceilShift(rect.x1, d)) - x0;
    const int32_t height = static_cast<int32_t>(ceilShift(rect.y1, d)) - y0;
    const int32_t originX = static_cast<int32_t>(ceilShift(codestream.imageX0, d));
    const int32_t originY = static_cast<int32_t>(ceilShift(codestream.imageY0, d));
    std::vector<ComponentCoders> contexts(componentCount);
    std::vector<std::vector<std::array<J2kBandRows, 3>>> bandRows(componentCount);
    std::vector<std::vector<J2kLevelRows<T>>> levels(componentCount);
    for (size_t c = 0; c < componentCount; ++c) {
        const J2kCodingStyle& style = codingStyleOf(params, static_cast<int32_t>(c));
        contexts[c] = {&coders, &style};
        if (!startComponentRows(components[c], top[c], integer, style.transform != 0, contexts[c],
                                bandRows[c], levels[c]))
            return false;
        const J2kLevelRows<T>& last = levels[c].back();
        if (last.width != width || last.height != height) return false;
    }
    const bool colour = params.multiComponentTransform != 0 && codestream.componentCount >= 3;
    std::vector<int32_t> scratch;
    std::vector<T> colourRows(colour ? 3 * static_cast<size_t>(width) : 0);
    std::vector<const T*> row(componentCount);
    for (int32_t y = 0; y < height; ++y) {
        for (size_t c = 0; c < componentCount; ++c) {
            row[c] = nextJ2kLevelRow(levels[c].back());
            if (levels[c].back().inexact) {
                inexact = true;
                return true;
            }
        }
        if (colour) {
            // The rows stay operands of the lifting: the transform works on copies.
            const auto n = static_cast<size_t>(width);
            for (size_t c = 0; c < 3; ++c) {
                std::copy_n(row[c], n, colourRows.data() + c * n);
                row[c] = colourRows.data() + c * n;
            }
            if constexpr (std::is_same_v<T, int32_t>)
                inverseComponentTransformInteger(colourRows.data(), colourRows.data() + n, colourRows.data() + 2 * n, n);
            else
                inverseComponentTransform(colourRows.data(), colourRows.data() + n, colourRows.data() + 2 * n, n,
                                          codingStyleOf(params, 0).transform != 0);
        }
        for (size_t c = 0; c < componentCount; ++c) {
            if constexpr (std::is_same_v<T, int32_t>)
                storeTileInteger(codestream, static_cast<int32_t>(c), row[c], x0 - originX, y0 - originY + y, width, 1,
                                 scratch);
            else
                storeTile(codestream, static_cast<int32_t>(c), row[c], x0 - originX, y0 - originY + y, width, 1,
                          scratch);
        }
    }
    return true;
}

bool decodeTileWith(J2kCodestream& codestream, int32_t tileIndex, bool allowInteger, bool& inexact) {
    const J2kTileParams& tile = codestream.tiles[tileIndex];
    if (!tile.present) return true;
    const J2kCodingParams& params = tileParams(codestream, tile);
    const J2kTileRect rect = j2kTileRect(codestream, tileIndex);
    if (rect.x0 >= rect.x1 || rect.y0 >= rect.y1) return true;  // the tile grid misses the image here
    std::vector<J2kTileComponent> components;
    if (!buildJ2kTileStructure(codestream, params, rect, structureLimit(tileData(tile).size), components))
        return false;
    const int32_t d = codestream.discardLevels;
    int32_t maxLevels = 0;
    for (const J2kTileComponent& component : components) {
        const auto levels = static_cast<int32_t>(component.resolutions.size()) - 1;
        if (levels < d) return false;
        maxLevels = std::max(maxLevels, levels);
    }
    if (!readPackets(params, tileData(tile), components, rect, maxLevels)) return false;
    // The reversible path runs on integers where that gives the float path's values exactly.
    bool integer = allowInteger;
    for (size_t c = 0; c < components.size(); ++c)
        integer = integer && codingStyleOf(params, static_cast<int32_t>(c)).transform != 0;
    bool rows = !components.empty();
    for (size_t c = 0; c < components.size(); ++c)
        rows = rows && codingStyleOf(params, static_cast<int32_t>(c)).decompositionLevels - d >= 1;
    if (rows)
        return integer ? decodeTileRowsOf<int32_t>(codestream, params, rect, components, true, inexact)
                       : decodeTileRowsOf<float>(codestream, params, rect, components, false, inexact);
    for (J2kTileComponent& component : components)
        if (!attachJ2kBuffer(component, static_cast<int32_t>(component.resolutions.size()) - 1 - d, integer))
            return false;
    BlockCoders coders;
    decodeBlocks(components, params, d, coders, false);
    for (size_t c = 0; c < components.size() && integer; ++c)
        integer = integerDwtExact(components[c], codingStyleOf(params, static_cast<int32_t>(c)).decompositionLevels - d);
    if (!integer && !components.empty() && !components[0].integers.empty())
        for (size_t c = 0; c < components.size(); ++c)
            floatJ2kBuffer(components[c], codingStyleOf(params, static_cast<int32_t>(c)).decompositionLevels - d);

    for (size_t c = 0; c < components.size(); ++c) {
        const J2kCodingStyle& style = codingStyleOf(params, static_cast<int32_t>(c));
        if (integer)
            inverseDwtInteger(components[c], style.decompositionLevels - d);
        else
            inverseDwt(components[c], style.decompositionLevels - d, style.transform != 0);
    }
    const int32_t x0 = static_cast<int32_t>(ceilShift(rect.x0, d));
    const int32_t y0 = static_cast<int32_t>(ceilShift(rect.y0, d));
    const int32_t width = static_cast<int32_t>(ceilShift(rect.x1, d)) - x0;
    const int32_t height = static_cast<int32_t>(ceilShift(rect.y1, d)) - y0;
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (const J2kTileComponent& component : components)
        if ((integer ? component.integers.size() : component.samples.size()) != count) return false;
    const bool colour = params.multiComponentTransform != 0 && codestream.componentCount >= 3;
    if (colour && integer)
        inverseComponentTransformInteger(components[0].integers.data(), components[1].integers.data(),
                                         components[2].integers.data(), count);
    else if (colour)
        inverseComponentTransform(components[0].samples.data(), components[1].samples.data(),
                                  components[2].samples.data(), count, codingStyleOf(params, 0).transform != 0);
    const int32_t originX = static_cast<int32_t>(ceilShift(codestream.imageX0, d));
    const int32_t originY = static_cast<int32_t>(ceilShift(codestream.imageY0, d));
    for (size_t c = 0; c < components.size(); ++c) {
        if (integer)
            storeTileInteger(codestream, static_cast<int32_t>(c), components[c].integers.data(), x0 - originX,
                             y0 - originY, width, height);
        else
            storeTile(codestream, static_cast<int32_t>(c), components[c].samples.data(), x0 - originX, y0 - originY,
                      width, height);
    }
    return true;
}

}  // namespace

bool decodeJ2kTile(J2kCodestream& codestream, int32_t tileIndex) {
    bool inexact = false;
    if (!decodeTileWith(codestream, tileIndex, true, inexact)) return false;
    // Magnitudes beyond the integers' exact range: the tile again, in float.
    return !inexact || decodeTileWith(codestream, tileIndex, false, inexact);
}

bool decodeJ2kCodestream(const uint8_t* bytes, uint64_t byteCount, int32_t discardLevels, J2kCodestream& codestream) {
    if (!parseJ2kCodestream(codestream, bytes, byteCount)) return false;
    return decodeJ2kTiles(codestream, discardLevels);
}

bool decodeJ2kTiles(J2kCodestream& codestream, int32_t discardLevels) {
    if (discardLevels < 0 || discardLevels > kJ2kMaxLevels) return false;
    codestream.discardLevels = discardLevels;
    codestream.planeWidth =
        static_cast<int32_t>(ceilShift(codestream.imageX1, discardLevels) - ceilShift(codestream.imageX0, discardLevels));
    codestream.planeHeight =
        static_cast<int32_t>(ceilShift(codestream.imageY1, discardLevels) - ceilShift(codestream.imageY0, discardLevels));
    if (!initJ2kOutput(codestream)) return false;
    const int32_t tileCount = codestream.tilesAcross * codestream.tilesDown;
    for (int32_t t = 0; t < tileCount; ++t) {
        if (!decodeJ2kTile(codestream, t)) return false;
        // The tile's bytes are no longer needed.
        std::vector<uint8_t>().swap(codestream.tiles[t].data);
        codestream.tiles[t].singlePart = nullptr;
        codestream.tiles[t].singlePartSize = 0;
    }
    finishJ2kOutput(codestream);
    return true;
}

bool decodeJpeg2000Reduced(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows, int32_t columns,
                           int32_t samplesPerPixel, int32_t discardLevels, std::vector<uint8_t>& output,
                           int32_t& outputRows, int32_t& outputColumns) {
    try {
        // Below 8 bits allocated there is no byte layout to write.
        if (bitsAllocated < 8) return false;
        J2kCodestream codestream;
        if (!parseJ2kCodestream(codestream, data, count)) return false;
        if (codestream.imageX1 - codestream.imageX0 != columns || codestream.imageY1 - codestream.imageY0 != rows ||
            codestream.componentCount != samplesPerPixel)
            return false;
        codestream.bytesPerSample = bitsAllocated / 8;
        if (!decodeJ2kTiles(codestream, discardLevels)) return false;
        output.swap(codestream.output);
        outputRows = codestream.planeHeight;
        outputColumns = codestream.planeWidth;
        return true;
    } catch (...) {
        return false;
    }
}

bool decodeJpeg2000(const uint8_t* data, uint64_t count, int32_t bitsAllocated, int32_t rows, int32_t columns,
                    int32_t samplesPerPixel, std::vector<uint8_t>& output) {
    int32_t outputRows = 0;
    int32_t outputColumns = 0;
    return decodeJpeg2000Reduced(data, count, bitsAllocated, rows, columns, samplesPerPixel, 0, output, outputRows,
                                 outputColumns);
}

}  // namespace velmora
