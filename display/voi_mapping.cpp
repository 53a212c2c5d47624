#include "display/voi_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {

namespace {

constexpr size_t kBlock = 1024;
// Values a table may cover: a 16-bit range with room for a rescale. Wider spans (float frames with
// a huge window) are mapped value by value.
constexpr double kLargestSpan = 131072.0;
// Whole floats and their differences stay exact inside this range.
constexpr double kExactLimit = 8388608.0;

// The output range 0 .. 2^bits - 1 spread onto 0..255, rounded. An entry never lands exactly
// half-way (2^bits - 1 and 255 are odd), so a product in double rounds as exact arithmetic would.
int32_t lutEntryIndex(uint16_t entry, int32_t bits) noexcept {
    const double top = static_cast<double>((int32_t{1} << bits) - 1);
    const double e = std::min(static_cast<double>(entry), top);
    return static_cast<int32_t>(e * (255.0 / top) + 0.5);
}

// Ends of the linear window as the renderer has always drawn it (PS3.3 C.11.2.1.2.1).
void linearEnds(double c, double w, double& low, double& high) noexcept {
    if (w <= 1.0) {
        low = c - w / 2.0;
        high = c + w / 2.0;
    } else {
        low = (c - 0.5) - (w - 1.0) / 2.0;
        high = (c - 0.5) + (w - 1.0) / 2.0;
    }
}

int32_t roundedIndex(double x) noexcept {
    if (!(x > 0.0)) return 0;
    if (x >= 255.0) return 255;
    return static_cast<int32_t>(x + 0.5);
}

// Smallest and largest finite sample; false when there is none.
bool finiteRange(const float* p, size_t n, float& minimum, float& maximum) noexcept {
    float low = std::numeric_limits<float>::infinity();
    float high = -low;
    size_t i = 0;
#if defined(__SSE2__)
    // minps(v, m) is "v < m ? v : m": not-a-number never replaces the running value.
    __m128 lowV = _mm_set1_ps(low);
    __m128 highV = _mm_set1_ps(high);
    for (; i + 4 <= n; i += 4) {
        const __m128 v = _mm_loadu_ps(p + i);
        lowV = _mm_min_ps(v, lowV);
        highV = _mm_max_ps(v, highV);
    }
    float lanes[8];
    _mm_storeu_ps(lanes, lowV);
    _mm_storeu_ps(lanes + 4, highV);
    for (size_t k = 0; k < 4; ++k) {
        low = lanes[k] < low ? lanes[k] : low;
        high = lanes[4 + k] > high ? lanes[4 + k] : high;
    }
#endif
    for (; i < n; ++i) {
        low = p[i] < low ? p[i] : low;
        high = p[i] > high ? p[i] : high;
    }
    minimum = low;
    maximum = high;
    return low <= high;
}

// The whole values [low, high] outside which the mapping no longer changes, narrowed to the
// samples' range when that is wider than a table should be; false when no table of reasonable
// size covers them.
bool tableDomain(const VoiMapping& m, double& low, double& high, const float* samples, size_t n) noexcept {
    if (m.lut != nullptr) {
        low = m.lut->firstMapped;
        high = low + static_cast<double>(m.lut->entries.size()) - 1.0;
    } else {
        const double c = m.centre;
        const double w = std::max(m.width, 1e-9);
        double from = 0.0;
        double to = 0.0;
        switch (m.function) {
            case VoiFunction::Linear: linearEnds(c, w, from, to); break;
            case VoiFunction::LinearExact:
                from = c - w / 2.0;
                to = c + w / 2.0;
                break;
            case VoiFunction::Sigmoid:
                // Beyond two widths from the centre the sigmoid rounds to 0 or 255.
                from = c - 2.0 * w;
                to = c + 2.0 * w;
                break;
        }
        low = std::floor(from) - 1.0;
        high = std::ceil(to) + 1.0;
    }
    if (!(std::isfinite(low) && std::isfinite(high))) return false;
    if (high - low > kLargestSpan) {
        // A wide window over a narrower frame (a SIGMOID's tails): values no sample takes need
        // no entry. Infinities among the samples are the ends' business, not the table's.
        float minimum = 0.0f;
        float maximum = 0.0f;
        if (!finiteRange(samples, n, minimum, maximum)) return false;
        if (!std::isfinite(minimum) || !std::isfinite(maximum)) return false;
        low = std::max(low, std::floor(static_cast<double>(minimum)));
        high = std::min(high, std::ceil(static_cast<double>(maximum)));
        if (high < low) high = low;
    }
    return high - low <= kLargestSpan && low > -kExactLimit && high < kExactLimit;
}

}  // namespace

int32_t voiIndex(const VoiMapping& m, double v) noexcept {
    if (std::isnan(v)) return 0;
    if (m.lut != nullptr) {
        const VoiLut& lut = *m.lut;
        if (lut.entries.empty()) return 0;
        if (std::isinf(v)) return v > 0.0 ? 255 : 0;
        // PS3.3 C.11.2.1.1: inputs below or above the table take its first or last entry.
        const double offset = std::floor(v) - static_cast<double>(lut.firstMapped);
        const double last = static_cast<double>(lut.entries.size() - 1);
        const size_t index = offset <= 0.0 ? 0 : (offset >= last ? lut.entries.size() - 1 : static_cast<size_t>(offset));
        return lutEntryIndex(lut.entries[index], lut.bits);
    }
    const double c = m.centre;
    const double w = m.width;
    switch (m.function) {
        case VoiFunction::Linear: {
            double low = 0.0;
            double high = 0.0;
            linearEnds(c, w, low, high);
            return roundedIndex((v - low) * (255.0 / std::max(high - low, 1e-9)));
        }
        case VoiFunction::LinearExact:
            // PS3.3 C.11.2.1.3.2: LINEAR_EXACT.
            return roundedIndex(((v - c) / std::max(w, 1e-9) + 0.5) * 255.0);
        case VoiFunction::Sigmoid:
            // PS3.3 C.11.2.1.3.1: SIGMOID.
            return roundedIndex(255.0 / (1.0 + std::exp(-4.0 * (v - c) / std::max(w, 1e-9))));
    }
    return 0;
}

void mapThroughVoi(const float* samples, size_t n, const VoiMapping& m, const uint32_t* colours, uint32_t* out,
                   std::vector<uint8_t>& scratch) {
    double low = 0.0;
    double high = 0.0;
    if (!tableDomain(m, low, high, samples, n)) {
        for (size_t i = 0; i < n; ++i) out[i] = colours[voiIndex(m, static_cast<double>(samples[i]))];
        return;
    }
    // Palette indices (a quarter of the colours' size, for the cache) for the whole values
    // low .. high, then the low end (not-a-number, minus infinity) and the high end (plus infinity).
    const size_t span = static_cast<size_t>(high - low) + 1;
    scratch.resize(span + 2);
    uint8_t* table = scratch.data();
    if (m.lut != nullptr) {
        // The domain is the LUT's inputs: entry k serves value low + k.
        for (size_t k = 0; k < span; ++k) table[k] = static_cast<uint8_t>(lutEntryIndex(m.lut->entries[k], m.lut->bits));
    } else {
        for (size_t k = 0; k < span; ++k) table[k] = static_cast<uint8_t>(voiIndex(m, low + static_cast<double>(k)));
    }
    const int32_t slotLow = static_cast<int32_t>(span);
    const int32_t slotHigh = slotLow + 1;
    table[slotLow] = 0;
    table[slotHigh] = 255;

    const float lowF = static_cast<float>(low);
    const float highF = static_cast<float>(high);
    int32_t indices[kBlock];
    for (size_t start = 0; start < n; start += kBlock) {
        const size_t count = std::min(kBlock, n - start);
        const float* p = samples + start;
        bool whole = true;
        size_t k = 0;
#if defined(__SSE2__)
        const __m128 lowV = _mm_set1_ps(lowF);
        const __m128 highV = _mm_set1_ps(highF);
        const __m128i exponent = _mm_set1_epi32(0x7F800000);
        __m128 fractional = _mm_setzero_ps();
        for (; k + 4 <= count; k += 4) {
            const __m128 v = _mm_loadu_ps(p + k);
            // maxps(v, low) is "v > low ? v : low": not-a-number lands on low, settled below.
            const __m128 offset = _mm_sub_ps(_mm_min_ps(_mm_max_ps(v, lowV), highV), lowV);
            const __m128i index = _mm_cvttps_epi32(offset);
            fractional = _mm_or_ps(fractional, _mm_cmpneq_ps(_mm_cvtepi32_ps(index), offset));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(indices + k), index);
            const __m128i special = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
            if (_mm_movemask_epi8(special) != 0) {
                // Undefined values and infinities take the ends, not the clamped table entries.
                for (size_t j = k; j < k + 4; ++j) {
                    if (!std::isfinite(p[j])) indices[j] = p[j] > 0.0f ? slotHigh : slotLow;
                }
            }
        }
        whole = _mm_movemask_ps(fractional) == 0;
#endif
        for (; k < count; ++k) {
            const float v = p[k];
            if (!std::isfinite(v)) {
                indices[k] = v > 0.0f ? slotHigh : slotLow;
                continue;
            }
            const float offset = std::min(std::max(v, lowF), highF) - lowF;
            indices[k] = static_cast<int32_t>(offset);
            whole = whole && static_cast<float>(indices[k]) == offset;
        }
        uint32_t* target = out + start;
        if (whole) {
            for (k = 0; k < count; ++k) target[k] = colours[table[indices[k]]];
        } else {
            for (k = 0; k < count; ++k) target[k] = colours[voiIndex(m, static_cast<double>(p[k]))];
        }
    }
}

}  // namespace velmora
