#include "display/image_scaling.h"

#include <algorithm>
#include <new>

#include "base/checked_alloc.h"
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {

namespace {

bool holdsImage(const std::vector<uint32_t>& source, int32_t width, int32_t height) {
    if (width <= 0 || height <= 0) return false;
    return static_cast<uint64_t>(source.size()) == static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
}

// Source position and 8.8 weight for one output column or row.
struct Tap {
    int32_t near = 0;
    int32_t far = 0;
    uint32_t weight = 0;
};

Tap tapFor(double position, int32_t extent) {
    double s = position;
    const double last = static_cast<double>(extent - 1);
    s = s > 0.0 ? s : 0.0;
    s = s < last ? s : last;
    Tap tap;
    tap.near = static_cast<int32_t>(s);
    tap.far = std::min(tap.near + 1, extent - 1);
    tap.weight = static_cast<uint32_t>(static_cast<int32_t>((s - tap.near) * 256.0));
    return tap;
}

}  // namespace

bool enlargedSize(const std::vector<uint32_t>& source, int32_t width, int32_t height, const ViewLayout& layout,
                  int32_t scrollY, int32_t& visibleWidth, int32_t& visibleHeight) {
    visibleWidth = 0;
    visibleHeight = 0;
    if (!holdsImage(source, width, height)) return false;
    const int32_t vw = std::min(layout.clientWidth, layout.scaledWidth);
    const int64_t vh = std::min<int64_t>(layout.clientHeight, static_cast<int64_t>(layout.scaledHeight) - scrollY);
    if (vw <= 0 || vh <= 0) return false;
    visibleWidth = vw;
    visibleHeight = static_cast<int32_t>(vh);
    return true;
}

bool enlargeBilinear(const std::vector<uint32_t>& source, int32_t width, int32_t height, const ViewLayout& layout,
                     int32_t scrollY, PixelImage& visible) {
    // The buffer is kept between calls: a paint per mouse move should not allocate.
    visible.width = 0;
    visible.height = 0;
    int32_t vw = 0;
    int32_t vh = 0;
    if (!enlargedSize(source, width, height, layout, scrollY, vw, vh)) {
        visible.pixels.clear();
        return false;
    }
    visible.pixels.resize(static_cast<size_t>(vw) * static_cast<size_t>(vh));
    visible.width = vw;
    visible.height = vh;
    enlargeBilinearInto(source, width, height, layout, scrollY, visible.pixels.data(), static_cast<size_t>(vw));
    return true;
}

void enlargeBilinearInto(const std::vector<uint32_t>& source, int32_t width, int32_t height, const ViewLayout& layout,
                         int32_t scrollY, uint32_t* target, size_t stride) {
    int32_t vw = 0;
    int32_t vh = 0;
    if (!enlargedSize(source, width, height, layout, scrollY, vw, vh)) return;

    std::vector<Tap> columns(static_cast<size_t>(vw));
    for (int32_t c = 0; c < vw; ++c) {
        columns[static_cast<size_t>(c)] =
            tapFor((static_cast<double>(layout.cropX) + c + 0.5) / layout.zoom - 0.5, width);
    }

    // The sum is exact in 32 bits, so it can be taken in two steps: first along each source row
    // (per channel: fx x right + (256 - fx) x left, at most 65280), then down the column. The
    // horizontal sums of a source row are kept while consecutive output rows share it. They are
    // stored less 32768 as signed 16-bit numbers (B, G, R, pad per pixel): as the two vertical
    // weights add up to 256, the bias comes back as one constant 256 x 32768 after weighting.
    constexpr int32_t kBias = 32768;
    const size_t lanes = static_cast<size_t>(vw) * 4;
    std::vector<int16_t> rowSums(2 * lanes);
    int16_t* sums[2] = {rowSums.data(), rowSums.data() + lanes};
    int32_t sumsRow[2] = {-1, -1};
    const auto horizontal = [&](int32_t sourceRow, int16_t* rowSum) {
        const uint32_t* row = source.data() + static_cast<size_t>(sourceRow) * static_cast<size_t>(width);
        for (size_t c = 0; c < static_cast<size_t>(vw); ++c) {
            const Tap& tx = columns[c];
            const int32_t fx = static_cast<int32_t>(tx.weight);
            const int32_t gx = 256 - fx;
            const uint32_t left = row[tx.near];
            const uint32_t right = row[tx.far];
            for (int channel = 0; channel < 3; ++channel) {
                const int32_t a = static_cast<int32_t>((left >> (8 * channel)) & 0xFFu);
                const int32_t b = static_cast<int32_t>((right >> (8 * channel)) & 0xFFu);
                rowSum[4 * c + static_cast<size_t>(channel)] = static_cast<int16_t>(fx * b + gx * a - kBias);
            }
            rowSum[4 * c + 3] = static_cast<int16_t>(-kBias);  // weighs back to 0
        }
    };
    const auto sumsOf = [&](int32_t sourceRow) -> const int16_t* {
        for (int k = 0; k < 2; ++k) {
            if (sumsRow[k] == sourceRow) return sums[k];
        }
        return nullptr;
    };
    for (int32_t r = 0; r < vh; ++r) {
        const Tap row = tapFor((static_cast<double>(r) + scrollY + 0.5) / layout.zoomY - 0.5, height);
        const int16_t* top = sumsOf(row.near);
        const int16_t* bottom = sumsOf(row.far);
        if (top == nullptr || bottom == nullptr) {
            // Refill the slot that serves neither row, keeping the one still in use.
            for (const int32_t wanted : {row.near, row.far}) {
                if (sumsOf(wanted) != nullptr) continue;
                const int slot = (sumsRow[0] == row.near || sumsRow[0] == row.far) ? 1 : 0;
                horizontal(wanted, sums[slot]);
                sumsRow[slot] = wanted;
            }
            top = sumsOf(row.near);
            bottom = sumsOf(row.far);
        }
        const int32_t fy = static_cast<int32_t>(row.weight);
        const int32_t gy = 256 - fy;
        uint32_t* out = target + static_cast<size_t>(r) * stride;
        size_t c = 0;
#if defined(__SSE2__)
        // pmaddwd multiplies the (top, bottom) pairs by (gy, fy) and adds each pair: one channel.
        const __m128i weights = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(fy) << 16 |
                                                                    static_cast<uint32_t>(gy)));
        const __m128i bias = _mm_set1_epi32(256 * kBias);
        const auto channels = [&](__m128i t, __m128i b, bool high) {
            const __m128i pairs = high ? _mm_unpackhi_epi16(t, b) : _mm_unpacklo_epi16(t, b);
            return _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, weights), bias), 16);
        };
        for (; c + 4 <= static_cast<size_t>(vw); c += 4) {
            const __m128i t0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 4 * c));
            const __m128i t1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top + 4 * c + 8));
            const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 4 * c));
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom + 4 * c + 8));
            const __m128i first = _mm_packs_epi32(channels(t0, b0, false), channels(t0, b0, true));
            const __m128i second = _mm_packs_epi32(channels(t1, b1, false), channels(t1, b1, true));
            // Channels are 0..255: the bytes B, G, R, 0 of each pixel are its 00RRGGBBh value.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + c), _mm_packus_epi16(first, second));
        }
#endif
        for (; c < static_cast<size_t>(vw); ++c) {
            uint32_t pixel = 0;
            for (size_t channel = 0; channel < 3; ++channel) {
                const int32_t t = top[4 * c + channel] + kBias;
                const int32_t b = bottom[4 * c + channel] + kBias;
                pixel |= static_cast<uint32_t>((gy * t + fy * b) >> 16) << (8 * channel);
            }
            out[c] = pixel;
        }
    }
}

namespace {

// The source pixels under output pixels [first, end) of a reduction from `extent` to `scaled`
// pixels, with their share of each: output pixel o covers source [o x extent / scaled,
// (o + 1) x extent / scaled), measured in units of 1 / scaled source pixel so that every share is
// a whole number and the shares of one output pixel add up to `extent`.
struct Footprints {
    std::vector<int32_t> start;   // per output pixel: index of its first share
    std::vector<int32_t> source;  // per share: the source pixel
    std::vector<uint32_t> weight; // per share: the overlap
};

bool footprintsOf(int64_t extent, int64_t scaled, int64_t first, int64_t end, Footprints& f) {
    const size_t count = static_cast<size_t>(end - first);
    const size_t perOutput = static_cast<size_t>(extent / scaled + 2);
    if (!resizeChecked(f.start, count + 1)) return false;
    f.source.clear();
    f.weight.clear();
    if (!reserveChecked(f.source, count * perOutput) || !reserveChecked(f.weight, count * perOutput)) return false;
    for (int64_t o = first; o < end; ++o) {
        f.start[static_cast<size_t>(o - first)] = static_cast<int32_t>(f.source.size());
        const int64_t from = o * extent;
        const int64_t to = (o + 1) * extent;
        for (int64_t x = from / scaled; x < extent && x * scaled < to; ++x) {
            const int64_t overlap = std::min(to, (x + 1) * scaled) - std::max(from, x * scaled);
            if (overlap <= 0) continue;
            f.source.push_back(static_cast<int32_t>(x));
            f.weight.push_back(static_cast<uint32_t>(overlap));
        }
    }
    f.start[count] = static_cast<int32_t>(f.source.size());
    return true;
}

}  // namespace

bool reduceAreaAverage(const std::vector<uint32_t>& source, int32_t width, int32_t height, const ViewLayout& layout,
                       int32_t scrollY, PixelImage& canvas) {
    if (!holdsImage(source, width, height)) return false;
    const int64_t sw = layout.scaledWidth;
    const int64_t sh = layout.scaledHeight;
    // One direction may enlarge while the other reduces (pixels that are not square): each
    // output pixel then covers parts of at most two source pixels along the enlarged direction.
    if (sw <= 0 || sh <= 0) return false;
    // Output columns and rows that land on the canvas.
    const int64_t firstColumn = std::max<int64_t>(0, -static_cast<int64_t>(layout.imageLeft));
    const int64_t endColumn = std::min<int64_t>(sw, static_cast<int64_t>(canvas.width) - layout.imageLeft);
    const int64_t firstRow = std::max<int64_t>(0, scrollY);
    const int64_t endRow = std::min<int64_t>(sh, static_cast<int64_t>(canvas.height) + scrollY);
    if (firstColumn >= endColumn || firstRow >= endRow) return true;

    Footprints columns;
    Footprints rows;
    if (!footprintsOf(width, sw, firstColumn, endColumn, columns) || !footprintsOf(height, sh, firstRow, endRow, rows)) {
        return false;
    }
    // Weighted row sums per source column, then weighted column sums per output pixel; the total
    // weight of an output pixel is width x height units, so sums stay below 255 x 2^32.
    std::vector<uint64_t> sums;
    if (!resizeChecked(sums, static_cast<uint64_t>(width) * 3)) return false;
    const uint64_t total = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    const int32_t columnFirstSource = columns.source.empty() ? 0 : columns.source.front();
    const int32_t columnEndSource = columns.source.empty() ? 0 : columns.source.back() + 1;
    for (int64_t oy = firstRow; oy < endRow; ++oy) {
        std::fill(sums.begin(), sums.end(), 0);
        const size_t r = static_cast<size_t>(oy - firstRow);
        for (int32_t k = rows.start[r]; k < rows.start[r + 1]; ++k) {
            const uint64_t wy = rows.weight[static_cast<size_t>(k)];
            const uint32_t* row =
                source.data() + static_cast<size_t>(rows.source[static_cast<size_t>(k)]) * static_cast<size_t>(width);
            for (int32_t x = columnFirstSource; x < columnEndSource; ++x) {
                const uint32_t pixel = row[x];
                uint64_t* sum = sums.data() + 3 * static_cast<size_t>(x);
                sum[0] += wy * ((pixel >> 16) & 0xFFu);
                sum[1] += wy * ((pixel >> 8) & 0xFFu);
                sum[2] += wy * (pixel & 0xFFu);
            }
        }
        uint32_t* out = canvas.pixels.data() + static_cast<size_t>(oy - scrollY) * static_cast<size_t>(canvas.width) +
                        static_cast<size_t>(layout.imageLeft + firstColumn);
        for (size_t c = 0; c + 1 < columns.start.size(); ++c) {
            uint64_t red = 0, green = 0, blue = 0;
            for (int32_t k = columns.start[c]; k < columns.start[c + 1]; ++k) {
                const uint64_t wx = columns.weight[static_cast<size_t>(k)];
                const uint64_t* sum = sums.data() + 3 * static_cast<size_t>(columns.source[static_cast<size_t>(k)]);
                red += wx * sum[0];
                green += wx * sum[1];
                blue += wx * sum[2];
            }
            // Rounded mean per channel.
            out[c] = static_cast<uint32_t>((red + total / 2) / total) << 16 |
                     static_cast<uint32_t>((green + total / 2) / total) << 8 |
                     static_cast<uint32_t>((blue + total / 2) / total);
        }
    }
    return true;
}

namespace {

bool scaleFrameOntoCanvas(const ViewerState& state, const ViewLayout& layout, PixelImage& canvas) {
    canvas = PixelImage();
    const uint64_t count = static_cast<uint64_t>(layout.clientWidth) * static_cast<uint64_t>(layout.clientHeight);
    if (layout.clientWidth <= 0 || layout.clientHeight <= 0 || count > canvas.pixels.max_size() / 2) return false;
    if (!assignChecked(canvas.pixels, count, kBackgroundColour)) return false;
    canvas.width = layout.clientWidth;
    canvas.height = layout.clientHeight;
    const int32_t w = state.frame.width;
    const int32_t h = state.frame.height;
    if (!holdsImage(state.displayPixels, w, h)) return true;
    if (!enlargesBothWays(layout)) return reduceAreaAverage(state.displayPixels, w, h, layout, state.scrollY, canvas);

    PixelImage visible;
    if (!enlargeBilinear(state.displayPixels, w, h, layout, state.scrollY, visible)) return true;
    // The visible block goes to (offsetX, 0); its columns already start at cropX.
    const int32_t copyWidth = std::min(visible.width, canvas.width - layout.offsetX);
    const int32_t copyHeight = std::min(visible.height, canvas.height);
    for (int32_t r = 0; r < copyHeight; ++r) {
        const uint32_t* from = visible.pixels.data() + static_cast<size_t>(r) * static_cast<size_t>(visible.width);
        uint32_t* to = canvas.pixels.data() + static_cast<size_t>(r) * static_cast<size_t>(canvas.width) +
                       static_cast<size_t>(layout.offsetX);
        std::copy(from, from + copyWidth, to);
    }
    return true;
}

}  // namespace

bool composeView(const ViewerState& state, const ViewLayout& layout, PixelImage& canvas) {
    try {
        return scaleFrameOntoCanvas(state, layout, canvas);
    } catch (...) {
        canvas = PixelImage();
        return false;
    }
}

}  // namespace velmora
