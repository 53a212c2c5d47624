// Band rows decoded a strip of code-blocks at a time, dequantised by storeCodeBlock into the
// strip; samples no decoded block covers are zero.
#include "pixel/j2k/j2k_band_rows.h"

#include <cstddef>

#include <algorithm>
#include <type_traits>

#include "pixel/j2k/j2k_dequantize.h"

namespace velmora {

void prepareJ2kBandRows(J2kBandRows& rows, J2kBand& band, bool integer, bool reversible, J2kBlockDecoder decode,
                        void* context) {
    rows.band = &band;
    rows.integer = integer;
    rows.reversible = reversible;
    rows.decode = decode;
    rows.context = context;
    rows.current = -1;
    std::vector<J2kCodeBlock*> blocks;
    for (J2kPrecinct& precinct : band.precincts)
        for (J2kCodeBlock& block : precinct.codeBlocks) blocks.push_back(&block);
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const J2kCodeBlock* a, const J2kCodeBlock* b) { return a->y0 < b->y0; });
    rows.strips.clear();
    rows.stripStarts.clear();
    for (J2kCodeBlock* block : blocks) {
        if (rows.stripStarts.empty() || block->y0 != rows.stripStarts.back()) {
            rows.stripStarts.push_back(block->y0);
            rows.strips.emplace_back();
        }
        rows.strips.back().push_back(block);
    }
    bool inRows = !rows.stripStarts.empty() && rows.stripStarts.front() <= band.y0;
    rows.stripStarts.push_back(std::max(band.y1, rows.stripStarts.empty() ? band.y1 : rows.stripStarts.back()));
    for (size_t k = 0; k < rows.strips.size() && inRows; ++k)
        for (const J2kCodeBlock* block : rows.strips[k])
            inRows = inRows && block->y1 <= rows.stripStarts[k + 1] && block->x0 >= band.x0 && block->x1 <= band.x1;
    if (!inRows) {
        // One strip of the whole band.
        rows.strips.assign(1, blocks);
        rows.stripStarts = {band.y0, band.y1};
    }
}

namespace {

template <typename T>
const T* bandRow(J2kBandRows& rows, int32_t y, std::vector<T>& buffer) {
    J2kBand& band = *rows.band;
    const int32_t width = band.x1 - band.x0;
    const int32_t row = band.y0 + y;
    if (rows.current < 0 || row < rows.stripStarts[rows.current] || row >= rows.stripStarts[rows.current + 1]) {
        // Strips are asked for in order: the next that holds the row.
        int32_t k = std::max(rows.current, 0);
        while (k + 1 < static_cast<int32_t>(rows.stripStarts.size()) - 1 && row >= rows.stripStarts[k + 1]) ++k;
        rows.current = k;
        const int32_t top = std::max(rows.stripStarts[k], band.y0);
        const int32_t bottom = rows.stripStarts[k + 1];
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(std::max(bottom - top, 0));
        buffer.resize(count);
        // A view of the strip as the band, for storeCodeBlock.
        J2kBand view;
        view.x0 = band.x0;
        view.y0 = top;
        view.x1 = band.x1;
        view.y1 = bottom;
        view.stepSize = band.stepSize;
        view.stride = static_cast<size_t>(width);
        if constexpr (std::is_same_v<T, int32_t>)
            view.integerCoefficients = buffer.data();
        else
            view.coefficients = buffer.data();
        uint64_t covered = 0;
        for (const J2kCodeBlock* block : rows.strips[k])
            if (block->x0 < block->x1 && block->y0 < block->y1)
                covered += static_cast<uint64_t>(block->x1 - block->x0) * static_cast<uint64_t>(block->y1 - block->y0);
        const bool whole = covered == count;
        if (!whole) std::fill(buffer.begin(), buffer.end(), T{});
        for (J2kCodeBlock* block : rows.strips[k]) {
            const bool stored = block->included && block->bitPlanes > 0 && block->x0 < block->x1 &&
                                block->y0 < block->y1 && rows.decode(rows.context, band, *block, rows.values);
            if (stored) {
                storeCodeBlock(view, *block, rows.reversible, rows.values);
            } else if (whole) {
                for (int32_t by = block->y0; by < block->y1; ++by)
                    std::fill_n(buffer.data() + static_cast<size_t>(by - top) * static_cast<size_t>(width) +
                                    static_cast<size_t>(block->x0 - band.x0),
                                block->x1 - block->x0, T{});
            }
            std::vector<uint8_t>().swap(block->data);
            std::vector<J2kSegment>().swap(block->segments);
        }
        band.largest = std::max(band.largest, view.largest);
    }
    const int32_t top = std::max(rows.stripStarts[rows.current], band.y0);
    return buffer.data() + static_cast<size_t>(row - top) * static_cast<size_t>(width);
}

}  // namespace

const float* j2kBandRowFloat(J2kBandRows& rows, int32_t y) { return bandRow(rows, y, rows.floats); }

const int32_t* j2kBandRowInteger(J2kBandRows& rows, int32_t y) { return bandRow(rows, y, rows.integers); }

}  // namespace velmora
