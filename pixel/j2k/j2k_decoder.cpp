// JPEG 2000 (ISO/IEC 15444-1) decoder entry and tile driver.
#include "pixel/j2k/j2k_decoder.h"

#include <cstddef>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "base/checked_alloc.h"
#include "pixel/j2k/ht_code_block.h"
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

void decodeBlocks(std::vector<J2kTileComponent>& components, const J2kCodingParams& params, int32_t discardLevels) {
    CodeBlockCoder coder;
    HtBlockCoder htCoder;
    std::vector<int32_t> values;
    for (size_t c = 0; c < components.size(); ++c) {
        const J2kCodingStyle& style = codingStyleOf(params, static_cast<int32_t>(c));
        const bool reversible = style.transform != 0;
        const bool highThroughput = (style.codeBlockStyle & kJ2kHighThroughput) != 0;
        const auto keep = static_cast<int32_t>(components[c].resolutions.size()) - discardLevels;
        for (int32_t r = 0; r < static_cast<int32_t>(components[c].resolutions.size()); ++r) {
            for (J2kBand& band : components[c].resolutions[r].bands)
                for (J2kPrecinct& precinct : band.precincts)
                    for (J2kCodeBlock& block : precinct.codeBlocks) {
                        if (r < keep && block.included && block.bitPlanes > 0 && block.x0 < block.x1 &&
                            block.y0 < block.y1 &&
                            (highThroughput ? decodeHtCodeBlock(htCoder, block, values)
                                            : decodeCodeBlock(coder, block, band.orientation, style.codeBlockStyle,
                                                              values)))
                            storeCodeBlock(band, block, reversible, values);
                        std::vector<uint8_t>().swap(block.data);
                        std::vector<J2kSegment>().swap(block.segments);
                    }
        }
    }
}

}  // namespace

bool decodeJ2kTile(J2kCodestream& codestream, int32_t tileIndex) {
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
    bool integer = true;
    for (size_t c = 0; c < components.size(); ++c)
        integer = integer && codingStyleOf(params, static_cast<int32_t>(c)).transform != 0;
    for (J2kTileComponent& component : components)
        if (!attachJ2kBuffer(component, static_cast<int32_t>(component.resolutions.size()) - 1 - d, integer))
            return false;
    decodeBlocks(components, params, d);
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
