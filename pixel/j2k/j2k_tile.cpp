// Tile geometry (ISO/IEC 15444-1, B.3 to B.7) and sub-band quantisation (E.1.1).
#include "pixel/j2k/j2k_tile.h"

#include <cstddef>

#include <algorithm>
#include <cmath>

namespace velmora {
namespace {

struct BandGeometry {
    int64_t x0, y0, x1, y1;
};

BandGeometry bandRect(const J2kTileRect& rect, int32_t levels, int32_t resolution, int32_t orientation) {
    if (resolution == 0) {
        return {ceilShift(rect.x0, levels), ceilShift(rect.y0, levels), ceilShift(rect.x1, levels),
                ceilShift(rect.y1, levels)};
    }
    const int32_t nb = levels - resolution + 1;
    const int64_t xo = (orientation & 1) != 0 ? int64_t{1} << (nb - 1) : 0;
    const int64_t yo = (orientation >> 1) != 0 ? int64_t{1} << (nb - 1) : 0;
    // The offsets can make the numerator negative: ceil of a negative quotient.
    auto ceilDiv = [nb](int64_t value) {
        const int64_t d = int64_t{1} << nb;
        return value >= 0 ? (value + d - 1) / d : -((-value) / d);
    };
    return {ceilDiv(rect.x0 - xo), ceilDiv(rect.y0 - yo), ceilDiv(rect.x1 - xo), ceilDiv(rect.y1 - yo)};
}

}  // namespace

J2kTileRect j2kTileRect(const J2kCodestream& codestream, int32_t tileIndex) {
    const int64_t p = tileIndex % codestream.tilesAcross;
    const int64_t q = tileIndex / codestream.tilesAcross;
    const int64_t x0 = std::max<int64_t>(codestream.tileOriginX + p * codestream.tileWidth, codestream.imageX0);
    const int64_t y0 = std::max<int64_t>(codestream.tileOriginY + q * codestream.tileHeight, codestream.imageY0);
    const int64_t x1 = std::min<int64_t>(codestream.tileOriginX + (p + 1) * codestream.tileWidth, codestream.imageX1);
    const int64_t y1 = std::min<int64_t>(codestream.tileOriginY + (q + 1) * codestream.tileHeight, codestream.imageY1);
    J2kTileRect rect;
    if (x0 >= x1 || y0 >= y1) return rect;  // empty
    rect.x0 = static_cast<int32_t>(x0);
    rect.y0 = static_cast<int32_t>(y0);
    rect.x1 = static_cast<int32_t>(x1);
    rect.y1 = static_cast<int32_t>(y1);
    return rect;
}

bool quantizeBand(const J2kQuantization& quantization, const J2kCodingStyle& style, int32_t precision,
                  int32_t resolution, int32_t orientation, J2kBand& band) {
    const int32_t index = resolution == 0 ? 0 : 3 * (resolution - 1) + orientation;
    int32_t exponent = 0;
    int32_t mantissa = 0;
    if (quantization.style == 1) {
        exponent = resolution == 0 ? quantization.exponents[0] : quantization.exponents[0] - (resolution - 1);
        mantissa = quantization.mantissas[0];
    } else {
        if (index >= quantization.stepCount) return false;
        exponent = quantization.exponents[index];
        mantissa = quantization.mantissas[index];
    }
    exponent = std::max(exponent, 0);
    band.magnitudeBitPlanes = quantization.guardBits + exponent - 1;
    if (style.transform != 0) {
        band.stepSize = 1.0f;
    } else {
        const int32_t gain = orientation == 0 ? 0 : (orientation == 3 ? 2 : 1);
        const double step = std::ldexp(1.0, precision + gain - exponent) * (1.0 + mantissa / 2048.0);
        band.stepSize = static_cast<float>(step);
    }
    return true;
}

namespace {

// Points every band up to level `levels` at its place in the buffer of that level's width.
template <typename T>
bool pointBands(J2kTileComponent& component, int32_t levels, T* buffer, size_t width, T* J2kBand::*place) {
    for (int32_t r = 0; r <= levels; ++r) {
        const J2kResolution& res = component.resolutions[r];
        // The lower level's width and height: the low-pass columns and rows of this level.
        const J2kResolution& lower = component.resolutions[r == 0 ? 0 : r - 1];
        const int64_t lowWidth = r == 0 ? 0 : lower.x1 - lower.x0;
        const int64_t lowHeight = r == 0 ? 0 : lower.y1 - lower.y0;
        for (J2kBand& band : component.resolutions[r].bands) {
            const int64_t bandWidth = band.x1 - band.x0, bandHeight = band.y1 - band.y0;
            const int64_t left = (band.orientation & 1) != 0 ? lowWidth : 0;
            const int64_t top = (band.orientation & 2) != 0 ? lowHeight : 0;
            if (bandWidth < 0 || bandHeight < 0 || left + bandWidth > res.x1 - res.x0 ||
                top + bandHeight > res.y1 - res.y0)
                return false;
            band.stride = width;
            band.coefficients = nullptr;
            band.integerCoefficients = nullptr;
            band.*place = buffer + static_cast<size_t>(top) * width + static_cast<size_t>(left);
        }
    }
    return true;
}

}  // namespace

bool j2kBandsFit(const J2kTileComponent& component, int32_t level) {
    const J2kResolution& res = component.resolutions[level];
    const J2kResolution& lower = component.resolutions[level == 0 ? 0 : level - 1];
    const int64_t lowWidth = level == 0 ? 0 : lower.x1 - lower.x0;
    const int64_t lowHeight = level == 0 ? 0 : lower.y1 - lower.y0;
    for (const J2kBand& band : res.bands) {
        const int64_t bandWidth = band.x1 - band.x0, bandHeight = band.y1 - band.y0;
        const int64_t left = (band.orientation & 1) != 0 ? lowWidth : 0;
        const int64_t top = (band.orientation & 2) != 0 ? lowHeight : 0;
        if (bandWidth < 0 || bandHeight < 0 || left + bandWidth > res.x1 - res.x0 || top + bandHeight > res.y1 - res.y0)
            return false;
    }
    return true;
}

void floatJ2kBuffer(J2kTileComponent& component, int32_t levels) {
    const J2kResolution& top = component.resolutions[levels];
    const auto width = static_cast<size_t>(top.x1 - top.x0);
    component.samples.resize(component.integers.size());
    for (size_t i = 0; i < component.integers.size(); ++i)
        component.samples[i] = static_cast<float>(component.integers[i]);
    std::vector<int32_t>().swap(component.integers);
    // The places were checked when the integers were attached.
    static_cast<void>(pointBands(component, levels, component.samples.data(), width, &J2kBand::coefficients));
}

bool attachJ2kBuffer(J2kTileComponent& component, int32_t levels, bool integer) {
    const J2kResolution& top = component.resolutions[levels];
    const auto width = static_cast<size_t>(top.x1 - top.x0);
    const auto height = static_cast<size_t>(top.y1 - top.y0);
    if (integer) {
        component.samples.clear();
        component.integers.assign(width * height, 0);
        return pointBands(component, levels, component.integers.data(), width, &J2kBand::integerCoefficients);
    }
    component.samples.assign(width * height, 0.0f);
    return pointBands(component, levels, component.samples.data(), width, &J2kBand::coefficients);
}

bool buildJ2kTileStructure(const J2kCodestream& codestream, const J2kCodingParams& params, const J2kTileRect& rect,
                           uint64_t maxStructures, std::vector<J2kTileComponent>& components) {
    components.clear();
    // First pass: validate and count precincts and code-blocks before anything is allocated.
    uint64_t structures = 0;
    for (int32_t c = 0; c < codestream.componentCount; ++c) {
        const J2kCodingStyle& style = codingStyleOf(params, c);
        const int32_t levels = style.decompositionLevels;
        for (int32_t r = 0; r <= levels; ++r) {
            const int32_t s = levels - r;
            const int64_t rx0 = ceilShift(rect.x0, s), ry0 = ceilShift(rect.y0, s);
            const int64_t rx1 = ceilShift(rect.x1, s), ry1 = ceilShift(rect.y1, s);
            const int32_t ppx = style.precinctWidthExp[r], ppy = style.precinctHeightExp[r];
            if (r > 0 && (ppx == 0 || ppy == 0)) return false;
            const int64_t wide = rx0 == rx1 ? 0 : ceilShift(rx1, ppx) - floorShift(rx0, ppx);
            const int64_t high = ry0 == ry1 ? 0 : ceilShift(ry1, ppy) - floorShift(ry0, ppy);
            const int32_t bandCount = r == 0 ? 1 : 3;
            const int32_t ppxBand = r == 0 ? ppx : ppx - 1, ppyBand = r == 0 ? ppy : ppy - 1;
            const int32_t cbw = std::min(style.codeBlockWidthExp, ppxBand);
            const int32_t cbh = std::min(style.codeBlockHeightExp, ppyBand);
            if (static_cast<uint64_t>(wide) > maxStructures || static_cast<uint64_t>(high) > maxStructures)
                return false;
            structures += static_cast<uint64_t>(wide * high) * static_cast<uint64_t>(bandCount);
            for (int32_t b = 0; b < bandCount; ++b) {
                const BandGeometry g = bandRect(rect, levels, r, r == 0 ? 0 : b + 1);
                if (g.x1 > g.x0 && g.y1 > g.y0) {
                    // An upper bound of the code-blocks: the band's own grid plus the precinct cuts.
                    const uint64_t across = static_cast<uint64_t>(ceilShift(g.x1, cbw) - floorShift(g.x0, cbw)) +
                                            static_cast<uint64_t>(wide);
                    const uint64_t down = static_cast<uint64_t>(ceilShift(g.y1, cbh) - floorShift(g.y0, cbh)) +
                                          static_cast<uint64_t>(high);
                    if (across > maxStructures || down > maxStructures) return false;
                    structures += across * down;
                }
            }
            if (structures > maxStructures) return false;
        }
    }

    components.resize(static_cast<size_t>(codestream.componentCount));
    for (int32_t c = 0; c < codestream.componentCount; ++c) {
        const J2kCodingStyle& style = codingStyleOf(params, c);
        const J2kQuantization& quantization = quantizationOf(params, c);
        const int32_t precision = codestream.components[c].precision;
        const int32_t levels = style.decompositionLevels;
        J2kTileComponent& component = components[c];
        component.x0 = rect.x0;
        component.y0 = rect.y0;
        component.x1 = rect.x1;
        component.y1 = rect.y1;
        component.resolutions.resize(static_cast<size_t>(levels) + 1);
        for (int32_t r = 0; r <= levels; ++r) {
            const int32_t s = levels - r;
            J2kResolution& resolution = component.resolutions[r];
            const int64_t rx0 = ceilShift(rect.x0, s), ry0 = ceilShift(rect.y0, s);
            const int64_t rx1 = ceilShift(rect.x1, s), ry1 = ceilShift(rect.y1, s);
            resolution.x0 = static_cast<int32_t>(rx0);
            resolution.y0 = static_cast<int32_t>(ry0);
            resolution.x1 = static_cast<int32_t>(rx1);
            resolution.y1 = static_cast<int32_t>(ry1);
            const int32_t ppx = style.precinctWidthExp[r], ppy = style.precinctHeightExp[r];
            resolution.precinctWidthExp = ppx;
            resolution.precinctHeightExp = ppy;
            resolution.precinctsWide =
                rx0 == rx1 ? 0 : static_cast<int32_t>(ceilShift(rx1, ppx) - floorShift(rx0, ppx));
            resolution.precinctsHigh =
                ry0 == ry1 ? 0 : static_cast<int32_t>(ceilShift(ry1, ppy) - floorShift(ry0, ppy));
            const int32_t ppxBand = r == 0 ? ppx : ppx - 1, ppyBand = r == 0 ? ppy : ppy - 1;
            const int64_t ox = floorShift(rx0, ppx) << ppxBand;
            const int64_t oy = floorShift(ry0, ppy) << ppyBand;
            const int32_t cbw = std::min(style.codeBlockWidthExp, ppxBand);
            const int32_t cbh = std::min(style.codeBlockHeightExp, ppyBand);
            const int32_t bandCount = r == 0 ? 1 : 3;
            resolution.bands.resize(static_cast<size_t>(bandCount));
            for (int32_t b = 0; b < bandCount; ++b) {
                J2kBand& band = resolution.bands[b];
                band.orientation = r == 0 ? 0 : b + 1;
                const BandGeometry g = bandRect(rect, levels, r, band.orientation);
                band.x0 = static_cast<int32_t>(g.x0);
                band.y0 = static_cast<int32_t>(g.y0);
                band.x1 = static_cast<int32_t>(g.x1);
                band.y1 = static_cast<int32_t>(g.y1);
                if (!quantizeBand(quantization, style, precision, r, band.orientation, band)) return false;
                const int64_t count = int64_t{resolution.precinctsWide} * resolution.precinctsHigh;
                band.precincts.resize(static_cast<size_t>(count));
                for (int64_t k = 0; k < count; ++k) {
                    J2kPrecinct& precinct = band.precincts[static_cast<size_t>(k)];
                    const int64_t kx = k % resolution.precinctsWide, ky = k / resolution.precinctsWide;
                    const int64_t px0 = std::max<int64_t>(g.x0, ox + (kx << ppxBand));
                    const int64_t px1 = std::min<int64_t>(g.x1, ox + ((kx + 1) << ppxBand));
                    const int64_t py0 = std::max<int64_t>(g.y0, oy + (ky << ppyBand));
                    const int64_t py1 = std::min<int64_t>(g.y1, oy + ((ky + 1) << ppyBand));
                    if (!(px0 < px1 && py0 < py1)) continue;
                    const int64_t gridX = floorShift(px0, cbw) << cbw, gridY = floorShift(py0, cbh) << cbh;
                    precinct.codeBlocksWide = static_cast<int32_t>(ceilShift(px1, cbw) - floorShift(px0, cbw));
                    precinct.codeBlocksHigh = static_cast<int32_t>(ceilShift(py1, cbh) - floorShift(py0, cbh));
                    precinct.codeBlocks.resize(static_cast<size_t>(precinct.codeBlocksWide) *
                                               static_cast<size_t>(precinct.codeBlocksHigh));
                    for (int32_t j = 0; j < static_cast<int32_t>(precinct.codeBlocks.size()); ++j) {
                        J2kCodeBlock& block = precinct.codeBlocks[j];
                        const int64_t jx = j % precinct.codeBlocksWide, jy = j / precinct.codeBlocksWide;
                        block.x0 = static_cast<int32_t>(std::max<int64_t>(px0, gridX + (jx << cbw)));
                        block.x1 = static_cast<int32_t>(std::min<int64_t>(px1, gridX + ((jx + 1) << cbw)));
                        block.y0 = static_cast<int32_t>(std::max<int64_t>(py0, gridY + (jy << cbh)));
                        block.y1 = static_cast<int32_t>(std::min<int64_t>(py1, gridY + ((jy + 1) << cbh)));
                    }
                    precinct.inclusionTree = buildTagTree(precinct.codeBlocksWide, precinct.codeBlocksHigh);
                    precinct.zeroBitPlaneTree = precinct.inclusionTree;
                }
            }
        }
    }
    return true;
}

}  // namespace velmora
