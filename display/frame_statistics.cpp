#include "display/frame_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pixel/image/grey_samples.h"

namespace velmora {

namespace {

// Samples handled per block by the two-step loops below: a small buffer of table indices
// that stays in the first-level cache between the arithmetic step and the table step.
constexpr size_t kBlock = 1024;

// The walk keeps the first sample that attains an extreme. Lanes that walk interleaved parts
// agree with it on the value; they can only differ in the sign of a zero extreme, settled here.
void settleZeroSign(const float* p, size_t n, float& minimum, float& maximum) {
    if (minimum != 0.0f && maximum != 0.0f) return;
    for (size_t j = 0; j < n; ++j) {
        if (p[j] == 0.0f) {
            if (minimum == 0.0f) minimum = p[j];
            if (maximum == 0.0f) maximum = p[j];
            return;
        }
    }
}

// Running minimum and maximum in single precision, as a walk from the first sample keeps
// them: a sample replaces the minimum only when it is smaller (so not-a-number never does).
void frameMinMax(const float* p, size_t n, float& minimum, float& maximum) {
    float low = p[0];
    float high = p[0];
    size_t i = 0;
#if defined(__SSE2__)
    // minps(v, m) is exactly "v < m ? v : m" per lane, maxps(v, m) "v > m ? v : m".
    __m128 low0 = _mm_set1_ps(p[0]);
    __m128 high0 = low0;
    __m128 low1 = low0;
    __m128 high1 = low0;
    for (; i + 8 <= n; i += 8) {
        const __m128 v0 = _mm_loadu_ps(p + i);
        const __m128 v1 = _mm_loadu_ps(p + i + 4);
        low0 = _mm_min_ps(v0, low0);
        high0 = _mm_max_ps(v0, high0);
        low1 = _mm_min_ps(v1, low1);
        high1 = _mm_max_ps(v1, high1);
    }
    float lanes[16];
    _mm_storeu_ps(lanes, low0);
    _mm_storeu_ps(lanes + 4, low1);
    _mm_storeu_ps(lanes + 8, high0);
    _mm_storeu_ps(lanes + 12, high1);
    for (size_t k = 0; k < 8; ++k) {
        low = lanes[k] < low ? lanes[k] : low;
        high = lanes[8 + k] > high ? lanes[8 + k] : high;
    }
#endif
    for (; i < n; ++i) {
        const float v = p[i];
        low = v < low ? v : low;
        high = v > high ? v : high;
    }
    settleZeroSign(p, n, low, high);
    minimum = low;
    maximum = high;
}

// True when no sample is a not-a-number or an infinity (all exponent bits set).
bool allFinite(const float* p, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i exponent = _mm_set1_epi32(0x7F800000);
    __m128i special = _mm_setzero_si128();
    for (; i + 4 <= n; i += 4) {
        const __m128i bits = _mm_and_si128(_mm_castps_si128(_mm_loadu_ps(p + i)), exponent);
        special = _mm_or_si128(special, _mm_cmpeq_epi32(bits, exponent));
    }
    if (_mm_movemask_epi8(special) != 0) return false;
#endif
    for (; i < n; ++i) {
        if (!std::isfinite(p[i])) return false;
    }
    return true;
}

// Bin of one sample from its single-precision offset above the minimum: truncation of the
// offset, widened, over the bin width; above 2047 counts in 2047, not-a-number (below 0) in 0.
inline uint16_t binOfOffset(float offset, double binWidth) {
    const double q = static_cast<double>(offset) / binWidth;
    if (!(q > 0.0)) return 0;
    if (q >= 2047.0) return 2047;
    return static_cast<uint16_t>(static_cast<int32_t>(q));
}

void binsOfBlock(const float* p, size_t count, float minimum, double binWidth, uint16_t* bins) {
    size_t k = 0;
#if defined(__SSE2__)
    const __m128 origin = _mm_set1_ps(minimum);
    const __m128d divisor = _mm_set1_pd(binWidth);
    const __m128d zero = _mm_setzero_pd();
    const __m128d last = _mm_set1_pd(2047.0);
    for (; k + 4 <= count; k += 4) {
        const __m128 x = _mm_sub_ps(_mm_loadu_ps(p + k), origin);
        __m128d a = _mm_div_pd(_mm_cvtps_pd(x), divisor);
        __m128d b = _mm_div_pd(_mm_cvtps_pd(_mm_movehl_ps(x, x)), divisor);
        // maxpd(q, 0) is "q > 0 ? q : 0": not-a-number goes to 0 as in binOf.
        a = _mm_min_pd(_mm_max_pd(a, zero), last);
        b = _mm_min_pd(_mm_max_pd(b, zero), last);
        const __m128i both = _mm_unpacklo_epi64(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bins + k), _mm_packs_epi32(both, both));
    }
#endif
    for (; k < count; ++k) bins[k] = binOfOffset(p[k] - minimum, binWidth);
}

// Offsets of one block as table indices; false when one of them is not a whole number (or not
// a number), in which case the indices of the block are not to be used.
bool integerOffsetsOfBlock(const float* p, size_t count, float minimum, int32_t* indices) {
    size_t k = 0;
    bool whole = true;
#if defined(__SSE2__)
    const __m128 origin = _mm_set1_ps(minimum);
    __m128 fractional = _mm_setzero_ps();
    for (; k + 4 <= count; k += 4) {
        const __m128 offset = _mm_sub_ps(_mm_loadu_ps(p + k), origin);
        // Not-a-number becomes 0 before the conversion so that every index stays in the table.
        const __m128 safe = _mm_and_ps(offset, _mm_cmpord_ps(offset, offset));
        const __m128i index = _mm_cvttps_epi32(safe);
        fractional = _mm_or_ps(fractional, _mm_cmpneq_ps(_mm_cvtepi32_ps(index), offset));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indices + k), index);
    }
    whole = _mm_movemask_ps(fractional) == 0;
#endif
    for (; k < count; ++k) {
        const float offset = p[k] - minimum;
        const float safe = offset == offset ? offset : 0.0f;
        indices[k] = static_cast<int32_t>(safe);
        whole = whole && static_cast<float>(indices[k]) == offset;
    }
    return whole;
}

// Bins depend on the sample only through its offset above the minimum. When every offset is a
// whole number below 65536 (stored integers with an integral rescale, the usual case), count
// the samples per offset and bin each distinct offset once: the same histogram, without a
// division per sample. False when the frame is not of that kind; the histogram is then untouched.
bool countWholeOffsets(const float* p, size_t n, float minimum, float maximum, double binWidth,
                       uint32_t* histogram, std::vector<uint32_t>& counts) {
    const float range = maximum - minimum;
    if (!(range >= 0.0f && range < 65536.0f)) return false;
    const size_t values = static_cast<size_t>(range) + 1;
    // Two count tables so that runs of equal samples do not wait on one counter.
    counts.assign(2 * values, 0);
    uint32_t* first = counts.data();
    uint32_t* second = first + values;
    int32_t indices[kBlock];
    for (size_t start = 0; start < n; start += kBlock) {
        const size_t count = std::min(kBlock, n - start);
        if (!integerOffsetsOfBlock(p + start, count, minimum, indices)) return false;
        size_t k = 0;
        for (; k + 2 <= count; k += 2) {
            ++first[static_cast<size_t>(indices[k])];
            ++second[static_cast<size_t>(indices[k + 1])];
        }
        if (k < count) ++first[static_cast<size_t>(indices[k])];
    }
    for (size_t u = 0; u < values; ++u) {
        histogram[binOfOffset(static_cast<float>(u), binWidth)] += first[u] + second[u];
    }
    return true;
}

#if defined(__SSE2__)
// Large frames of whole values (stored integers with an integral rescale) in one pass over
// memory: the running minimum and maximum together with a count per value, kept relative to the
// first sample as long as every sample is exactly that sample plus a whole number below 65536.
// Each counted value then gets its bin from its own offset above the minimum, as every sample
// would. False as soon as a sample does not fit; nothing is written then.
constexpr int32_t kValueSpan = 65535;

bool wholeValueStatistics(const float* p, size_t n, float& minimumOut, float& maximumOut, double& binWidthOut,
                          uint32_t* histogram, std::vector<uint32_t>& counts) {
    const float origin = p[0];
    if (!(std::fabs(origin) <= 16711680.0f) || origin != std::trunc(origin)) return false;
    const size_t values = 2 * static_cast<size_t>(kValueSpan) + 1;
    counts.assign(2 * values, 0);
    uint32_t* first = counts.data() + kValueSpan;  // index 0 is the first sample's value
    uint32_t* second = first + values;
    const __m128 originV = _mm_set1_ps(origin);
    const __m128 span = _mm_set1_ps(65536.0f);
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    __m128 low = originV;
    __m128 high = originV;
    int32_t indices[kBlock];
    size_t start = 0;
    for (; start + kBlock <= n; start += kBlock) {
        const float* block = p + start;
        __m128 fits = _mm_castsi128_ps(_mm_set1_epi32(-1));
        for (size_t k = 0; k < kBlock; k += 4) {
            const __m128 v = _mm_loadu_ps(block + k);
            low = _mm_min_ps(v, low);
            high = _mm_max_ps(v, high);
            const __m128 offset = _mm_sub_ps(v, originV);
            // Offsets outside the span (and not-a-number) become 0 so every index stays in range.
            const __m128 safe = _mm_and_ps(offset, _mm_cmplt_ps(_mm_and_ps(offset, magnitude), span));
            const __m128i index = _mm_cvttps_epi32(safe);
            fits = _mm_and_ps(fits, _mm_cmpeq_ps(_mm_add_ps(originV, _mm_cvtepi32_ps(index)), v));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(indices + k), index);
        }
        if (_mm_movemask_ps(fits) != 0xF) return false;
        for (size_t k = 0; k < kBlock; k += 2) {
            ++first[indices[k]];
            ++second[indices[k + 1]];
        }
    }
    float lanes[8];
    _mm_storeu_ps(lanes, low);
    _mm_storeu_ps(lanes + 4, high);
    float minimum = origin;
    float maximum = origin;
    for (size_t k = 0; k < 4; ++k) {
        minimum = lanes[k] < minimum ? lanes[k] : minimum;
        maximum = lanes[4 + k] > maximum ? lanes[4 + k] : maximum;
    }
    for (; start < n; ++start) {
        const float v = p[start];
        const float offset = v - origin;
        if (!(std::fabs(offset) < 65536.0f)) return false;
        const int32_t index = static_cast<int32_t>(offset);
        if (origin + static_cast<float>(index) != v) return false;
        ++first[index];
        minimum = v < minimum ? v : minimum;
        maximum = v > maximum ? v : maximum;
    }
    settleZeroSign(p, n, minimum, maximum);
    const float range = maximum - minimum;
    const double binWidth = range > 0.0f ? static_cast<double>(range * 0x1p-11f) : 1.0;
    for (int32_t d = -kValueSpan; d <= kValueSpan; ++d) {
        const uint32_t count = first[d] + second[d];
        if (count == 0) continue;
        const float value = origin + static_cast<float>(d);
        histogram[binOfOffset(value - minimum, binWidth)] += count;
    }
    minimumOut = minimum;
    maximumOut = maximum;
    binWidthOut = binWidth;
    return true;
}
#endif

void countBins(const float* p, size_t n, float minimum, float maximum, double binWidth, uint32_t* histogram,
               std::vector<uint32_t>& counts) {
    if (countWholeOffsets(p, n, minimum, maximum, binWidth, histogram, counts)) return;
    // Four partial histograms so that runs of equal samples do not wait on one counter.
    std::vector<uint32_t> partial(3 * kHistogramBins, 0);
    uint32_t* second = partial.data();
    uint32_t* third = second + kHistogramBins;
    uint32_t* fourth = third + kHistogramBins;
    uint16_t bins[kBlock];
    for (size_t start = 0; start < n; start += kBlock) {
        const size_t count = std::min(kBlock, n - start);
        binsOfBlock(p + start, count, minimum, binWidth, bins);
        size_t k = 0;
        for (; k + 4 <= count; k += 4) {
            ++histogram[bins[k]];
            ++second[bins[k + 1]];
            ++third[bins[k + 2]];
            ++fourth[bins[k + 3]];
        }
        for (; k < count; ++k) ++histogram[bins[k]];
    }
    for (size_t b = 0; b < kHistogramBins; ++b) histogram[b] += second[b] + third[b] + fourth[b];
}

}  // namespace

namespace {

// Every sample padding or undefined: no range to show, an empty histogram.
void noFiniteSamples(FrameStatistics& state) {
    state.minValue = 0.0;
    state.maxValue = 0.0;
    state.histogramOrigin = 0.0;
    state.histogramBinWidth = 1.0;
}

void countFrameStatistics(const std::vector<float>& samples, FrameStatistics& state) {
    state.histogram.assign(kHistogramBins, 0);
    state.sampleCount = samples.size();
    if (samples.empty()) {
        // Not reached for a decoded frame; keeps the percentiles defined all the same.
        state.histogramOrigin = state.minValue;
        state.histogramBinWidth = 1.0;
        return;
    }
    float minimum = 0.0f;
    float maximum = 0.0f;
    double binWidth = 1.0;
#if defined(__SSE2__)
    // Reading a large frame once instead of twice is what counts there; small frames keep the
    // two passes, which need no value table. A frame with a non-finite sample fails here.
    if (samples.size() >= (size_t{1} << 18) &&
        wholeValueStatistics(samples.data(), samples.size(), minimum, maximum, binWidth, state.histogram.data(),
                             state.countScratch)) {
        state.minValue = static_cast<double>(minimum);
        state.maxValue = static_cast<double>(maximum);
        state.histogramOrigin = state.minValue;
        state.histogramBinWidth = binWidth;
        return;
    }
#endif
    const float* data = samples.data();
    size_t n = samples.size();
    if (!allFinite(data, n)) {
        // Padding and undefined values (not-a-number, infinities) count nowhere.
        std::vector<float>& finite = state.finiteScratch;
        finite.resize(n);
        size_t kept = 0;
        for (const float v : samples) {
            finite[kept] = v;
            kept += std::isfinite(v) ? 1 : 0;
        }
        data = finite.data();
        n = kept;
        state.sampleCount = n;
        if (n == 0) {
            noFiniteSamples(state);
            return;
        }
#if defined(__SSE2__)
        if (n >= (size_t{1} << 18) &&
            wholeValueStatistics(data, n, minimum, maximum, binWidth, state.histogram.data(), state.countScratch)) {
            state.minValue = static_cast<double>(minimum);
            state.maxValue = static_cast<double>(maximum);
            state.histogramOrigin = state.minValue;
            state.histogramBinWidth = binWidth;
            return;
        }
#endif
    }
    frameMinMax(data, n, minimum, maximum);
    state.minValue = static_cast<double>(minimum);
    state.maxValue = static_cast<double>(maximum);
    state.histogramOrigin = state.minValue;
    const float range = maximum - minimum;
    binWidth = range > 0.0f ? static_cast<double>(range * 0x1p-11f) : 1.0;
    state.histogramBinWidth = binWidth;
    countBins(data, n, minimum, maximum, binWidth, state.histogram.data(), state.countScratch);
}

// A frame of stored cells holds each sample value as often as its cell value occurs: the
// statistics come from the count of every cell value and the table of their samples, equal to
// those of the same frame as floats (extremes, the zero sign of a zero extreme, bins).
void countCellStatistics(const FrameBuffer& frame, FrameStatistics& state) {
    const float* table = frame.cellValues.data();
    const size_t values = frame.cellValues.size();
    const size_t n = static_cast<size_t>(greySampleCount(frame));
    std::vector<uint32_t>& counts = state.countScratch;
    // Two count tables so that runs of equal cells do not wait on one counter.
    counts.assign(2 * values, 0);
    uint32_t* first = counts.data();
    uint32_t* second = first + values;
    const uint8_t* cells = frame.greyCells.data();
    size_t k = 0;
    if (frame.greyCellBytes == 1) {
        for (; k + 2 <= n; k += 2) {
            ++first[cells[k]];
            ++second[cells[k + 1]];
        }
        if (k < n) ++first[cells[k]];
    } else {
        for (; k + 2 <= n; k += 2) {
            ++first[twoByteCell(cells, k)];
            ++second[twoByteCell(cells, k + 1)];
        }
        if (k < n) ++first[twoByteCell(cells, k)];
    }
    state.histogram.assign(kHistogramBins, 0);
    uint64_t finite = 0;
    float minimum = 0.0f;
    float maximum = 0.0f;
    for (size_t v = 0; v < values; ++v) {
        first[v] += second[v];
        if (first[v] == 0 || !std::isfinite(table[v])) continue;
        const float x = table[v];
        if (finite == 0) {
            minimum = x;
            maximum = x;
        }
        minimum = x < minimum ? x : minimum;
        maximum = x > maximum ? x : maximum;
        finite += first[v];
    }
    state.sampleCount = finite;
    if (finite == 0) {
        noFiniteSamples(state);
        return;
    }
    // A zero extreme takes the sign of the frame's first zero sample, as the walk over floats does.
    if (minimum == 0.0f || maximum == 0.0f) {
        for (size_t j = 0; j < n; ++j) {
            const float x = greySample(frame, j);
            if (x == 0.0f) {
                if (minimum == 0.0f) minimum = x;
                if (maximum == 0.0f) maximum = x;
                break;
            }
        }
    }
    const float range = maximum - minimum;
    const double binWidth = range > 0.0f ? static_cast<double>(range * 0x1p-11f) : 1.0;
    for (size_t v = 0; v < values; ++v) {
        if (first[v] == 0 || !std::isfinite(table[v])) continue;
        state.histogram[binOfOffset(table[v] - minimum, binWidth)] += first[v];
    }
    state.minValue = static_cast<double>(minimum);
    state.maxValue = static_cast<double>(maximum);
    state.histogramOrigin = state.minValue;
    state.histogramBinWidth = binWidth;
}

}  // namespace

bool computeGreyFrameStatistics(const FrameBuffer& frame, FrameStatistics& statistics) {
    if (frame.greyCellBytes == 0) return computeFrameStatistics(frame.samples, statistics);
    try {
        countCellStatistics(frame, statistics);
        return true;
    } catch (...) {
        statistics.histogram.clear();
        statistics.sampleCount = 0;
        return false;
    }
}

bool computeFrameStatistics(const std::vector<float>& samples, FrameStatistics& statistics) {
    try {
        countFrameStatistics(samples, statistics);
        return true;
    } catch (...) {
        statistics.histogram.clear();  // memory ran out: no percentiles; the minimum and maximum stay
        statistics.sampleCount = 0;
        return false;
    }
}

double percentileValue(const FrameStatistics& state, double percent) {
    if (state.sampleCount == 0) return state.minValue;
    const double target = static_cast<double>(state.sampleCount) * percent / 100.0;
    double total = 0.0;
    for (size_t k = 0; k < state.histogram.size(); ++k) {
        total += state.histogram[k];
        if (total >= target) return state.histogramOrigin + static_cast<double>(k + 1) * state.histogramBinWidth;
    }
    return state.maxValue;
}

}  // namespace velmora
