#include "display/image_scaling.h"

#include <algorithm>
#include <new>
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

bool enlargeBilinear(const std::vector<uint32_t>& source, int32_t width, int32_t height, const ViewLayout& layout,
                     int32_t scrollY, PixelImage& visible) {
    // The buffer is kept between calls: a paint per mouse move should not allocate.
    visible.width = 0;
    visible.height = 0;
    if (!holdsImage(source, width, height)) {
        visible.pixels.clear();
        return false;
    }
    const int32_t vw = std::min(layout.clientWidth, layout.scaledWidth);
    const int64_t vh64 = std::min<int64_t>(layout.clientHeight, static_cast<int64_t>(layout.scaledHeight) - scrollY);
    if (vw <= 0 || vh64 <= 0) {
        visible.pixels.clear();
        return false;
    }
    const int32_t vh = static_cast<int32_t>(vh64);

    std::vector<Tap> columns(static_cast<size_t>(vw));
    for (int32_t c = 0; c < vw; ++c) {
        columns[static_cast<size_t>(c)] =
            tapFor((static_cast<double>(layout.cropX) + c + 0.5) / layout.zoom - 0.5, width);
    }
    visible.width = vw;
    visible.height = vh;
    visible.pixels.resize(static_cast<size_t>(vw) * static_cast<size_t>(vh));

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
    const auto horizontal = [&](int32_t sourceRow, int16_t* target) {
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
                target[4 * c + static_cast<size_t>(channel)] = static_cast<int16_t>(fx * b + gx * a - kBias);
            }
            target[4 * c + 3] = static_cast<int16_t>(-kBias);  // weighs back to 0
        }
    };
    const auto sumsOf = [&](int32_t sourceRow) -> const int16_t* {
        for (int k = 0; k < 2; ++k) {
            if (sumsRow[k] == sourceRow) return sums[k];
        }
        return nullptr;
    };
    for (int32_t r = 0; r < vh; ++r) {
        const Tap row = tapFor((static_cast<double>(r) + scrollY + 0.5) / layout.zoom - 0.5, height);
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
        uint32_t* out = visible.pixels.data() + static_cast<size_t>(r) * static_cast<size_t>(vw);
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
    return true;
}

bool reduceAreaAverage(const std::vector<uint32_t>& source, int32_t width, int32_t height, const ViewLayout& layout,
                       int32_t scrollY, PixelImage& canvas) {
    if (!holdsImage(source, width, height)) return false;
    const int64_t sw = layout.scaledWidth;
    const int64_t sh = layout.scaledHeight;
    // Output columns and rows that land on the canvas.
    const int64_t firstColumn = std::max<int64_t>(0, -static_cast<int64_t>(layout.imageLeft));
    const int64_t endColumn = std::min<int64_t>(sw, static_cast<int64_t>(canvas.width) - layout.imageLeft);
    const int64_t firstRow = std::max<int64_t>(0, scrollY);
    const int64_t endRow = std::min<int64_t>(sh, static_cast<int64_t>(canvas.height) + scrollY);
    if (firstColumn >= endColumn || firstRow >= endRow) return true;

    // Source span [begin, end) under output column ox: the pixels its footprint touches.
    const size_t spanCount = static_cast<size_t>(endColumn - firstColumn);
    std::vector<int32_t> columnBegin(spanCount);
    std::vector<int32_t> columnEnd(spanCount);
    for (int64_t ox = firstColumn; ox < endColumn; ++ox) {
        const int64_t begin = ox * width / sw;
        const int64_t end = std::max(begin + 1, ((ox + 1) * width + sw - 1) / sw);
        columnBegin[static_cast<size_t>(ox - firstColumn)] = static_cast<int32_t>(begin);
        columnEnd[static_cast<size_t>(ox - firstColumn)] = static_cast<int32_t>(std::min<int64_t>(end, width));
    }
    std::vector<uint64_t> sums(static_cast<size_t>(width) * 3);
    for (int64_t oy = firstRow; oy < endRow; ++oy) {
        const int64_t rowBegin = oy * height / sh;
        const int64_t rowEnd = std::min<int64_t>(height, std::max(rowBegin + 1, ((oy + 1) * height + sh - 1) / sh));
        std::fill(sums.begin(), sums.end(), 0);
        for (int64_t y = rowBegin; y < rowEnd; ++y) {
            const uint32_t* row = source.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
            for (size_t x = 0; x < static_cast<size_t>(width); ++x) {
                sums[3 * x] += (row[x] >> 16) & 0xFFu;
                sums[3 * x + 1] += (row[x] >> 8) & 0xFFu;
                sums[3 * x + 2] += row[x] & 0xFFu;
            }
        }
        const uint64_t rows = static_cast<uint64_t>(rowEnd - rowBegin);
        uint32_t* out = canvas.pixels.data() + static_cast<size_t>(oy - scrollY) * static_cast<size_t>(canvas.width) +
                        static_cast<size_t>(layout.imageLeft + firstColumn);
        for (size_t k = 0; k < spanCount; ++k) {
            uint64_t red = 0, green = 0, blue = 0;
            for (int32_t x = columnBegin[k]; x < columnEnd[k]; ++x) {
                red += sums[3 * static_cast<size_t>(x)];
                green += sums[3 * static_cast<size_t>(x) + 1];
                blue += sums[3 * static_cast<size_t>(x) + 2];
            }
            const uint64_t count = rows * static_cast<uint64_t>(columnEnd[k] - columnBegin[k]);
            // Rounded mean per channel.
            out[k] = static_cast<uint32_t>((red + count / 2) / count) << 16 |
                     static_cast<uint32_t>((green + count / 2) / count) << 8 |
                     static_cast<uint32_t>((blue + count / 2) / count);
        }
    }
    return true;
}

namespace {

bool composeViewThrowing(const ViewerState& state, const ViewLayout& layout, PixelImage& canvas) {
    canvas = PixelImage();
    const uint64_t count = static_cast<uint64_t>(layout.clientWidth) * static_cast<uint64_t>(layout.clientHeight);
    if (layout.clientWidth <= 0 || layout.clientHeight <= 0 || count > canvas.pixels.max_size() / 2) return false;
    try {
        canvas.pixels.assign(static_cast<size_t>(count), kBackgroundColour);
    } catch (const std::bad_alloc&) {
        return false;
    }
    canvas.width = layout.clientWidth;
    canvas.height = layout.clientHeight;
    const int32_t w = state.frame.width;
    const int32_t h = state.frame.height;
    if (!holdsImage(state.displayPixels, w, h)) return true;
    if (layout.zoom < 1.0) return reduceAreaAverage(state.displayPixels, w, h, layout, state.scrollY, canvas);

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
        return composeViewThrowing(state, layout, canvas);
    } catch (...) {
        canvas = PixelImage();
        return false;
    }
}

}  // namespace velmora
