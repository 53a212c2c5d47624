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

int32_t lutEntryIndex(const VoiLut& lut, uint16_t entry) noexcept {
    const int64_t top = (int64_t{1} << lut.bits) - 1;
    const int64_t e = std::min<int64_t>(entry, top);
    return static_cast<int32_t>((e * 510 + top) / (2 * top));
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

// The whole values [low, high] outside which the mapping no longer changes; false when no table
// of reasonable size covers them.
bool tableDomain(const VoiMapping& m, double& low, double& high) noexcept {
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
    return std::isfinite(low) && std::isfinite(high) && high - low <= kLargestSpan && low > -kExactLimit &&
           high < kExactLimit;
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
        return lutEntryIndex(lut, lut.entries[index]);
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
                   std::vector<uint32_t>& scratch) {
    double low = 0.0;
    double high = 0.0;
    if (!tableDomain(m, low, high)) {
        for (size_t i = 0; i < n; ++i) out[i] = colours[voiIndex(m, static_cast<double>(samples[i]))];
        return;
    }
    // Entries for the whole values low .. high, then the low end (not-a-number, minus infinity)
    // and the high end (plus infinity).
    const size_t span = static_cast<size_t>(high - low) + 1;
    scratch.resize(span + 2);
    uint32_t* table = scratch.data();
    for (size_t k = 0; k < span; ++k) table[k] = colours[voiIndex(m, low + static_cast<double>(k))];
    const int32_t slotLow = static_cast<int32_t>(span);
    const int32_t slotHigh = slotLow + 1;
    table[slotLow] = colours[0];
    table[slotHigh] = colours[255];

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
        const __m128 zero = _mm_setzero_ps();
        const __m128i exponent = _mm_set1_epi32(0x7F800000);
        const __m128i lowSlot = _mm_set1_epi32(slotLow);
        const __m128i highSlot = _mm_set1_epi32(slotHigh);
        __m128i fractional = _mm_setzero_si128();
        for (; k + 4 <= count; k += 4) {
            const __m128 v = _mm_loadu_ps(p + k);
            const __m128i special = _mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(v), exponent), exponent);
            // maxps(v, low) is "v > low ? v : low": not-a-number lands on low, overridden below.
            const __m128 offset = _mm_sub_ps(_mm_min_ps(_mm_max_ps(v, lowV), highV), lowV);
            __m128i index = _mm_cvttps_epi32(offset);
            const __m128i inexact = _mm_castps_si128(_mm_cmpneq_ps(_mm_cvtepi32_ps(index), offset));
            fractional = _mm_or_si128(fractional, _mm_andnot_si128(special, inexact));
            const __m128i positive = _mm_castps_si128(_mm_cmpgt_ps(v, zero));
            const __m128i end = _mm_or_si128(_mm_and_si128(positive, highSlot), _mm_andnot_si128(positive, lowSlot));
            index = _mm_or_si128(_mm_andnot_si128(special, index), _mm_and_si128(special, end));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(indices + k), index);
        }
        whole = _mm_movemask_epi8(fractional) == 0;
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
            for (k = 0; k < count; ++k) target[k] = table[indices[k]];
        } else {
            for (k = 0; k < count; ++k) target[k] = colours[voiIndex(m, static_cast<double>(p[k]))];
        }
    }
}

}  // namespace velmora
