#include "display/window_level.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "dicom/text_format.h"
#include "display/overlay_planes.h"
#include "display/palettes.h"
#include "display/viewer_host.h"
#include "display/voi_mapping.h"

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

// Table index of one sample: 0 at or below the window, 255 at or above it, rounded between;
// a not-a-number sample takes index 0.
inline int32_t windowIndex(float v, double low, double scale) {
    const double x = (static_cast<double>(v) - low) * scale;
    if (!(x > 0.0)) return 0;
    if (x >= 255.0) return 255;
    return static_cast<int32_t>(x + 0.5);
}

void windowIndicesOfBlock(const float* p, size_t count, double low, double scale, int32_t* indices) {
    size_t k = 0;
#if defined(__SSE2__)
    const __m128d lowV = _mm_set1_pd(low);
    const __m128d scaleV = _mm_set1_pd(scale);
    const __m128d zero = _mm_setzero_pd();
    const __m128d top = _mm_set1_pd(255.0);
    const __m128d half = _mm_set1_pd(0.5);
    for (; k + 4 <= count; k += 4) {
        const __m128 v = _mm_loadu_ps(p + k);
        __m128d a = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(v), lowV), scaleV);
        __m128d b = _mm_mul_pd(_mm_sub_pd(_mm_cvtps_pd(_mm_movehl_ps(v, v)), lowV), scaleV);
        // maxpd(x, 0) is "x > 0 ? x : 0" and minpd(x, 255) "x < 255 ? x : 255", as windowIndex.
        a = _mm_add_pd(_mm_min_pd(_mm_max_pd(a, zero), top), half);
        b = _mm_add_pd(_mm_min_pd(_mm_max_pd(b, zero), top), half);
        const __m128i both = _mm_unpacklo_epi64(_mm_cvttpd_epi32(a), _mm_cvttpd_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(indices + k), both);
    }
#endif
    for (; k < count; ++k) indices[k] = windowIndex(p[k], low, scale);
}

void applyPercentileRange(ViewerState& state, double lowPercent, double highPercent) {
    windowFromRange(state, percentileValue(state, lowPercent), percentileValue(state, highPercent));
}

void applyZeroToPercentile(ViewerState& state, double highPercent) {
    windowFromRange(state, std::min(state.minValue, 0.0), percentileValue(state, highPercent));
}

}  // namespace

namespace {

std::vector<WindowPreset> presetsForModalityThrowing(const std::string& modality) {
    std::vector<WindowPreset> presets;
    if (modality == "CT") {
        presets = {
            {u"Soft tissue / abdomen  (C 40, W 400)", kPresetFixed, 40, 400},
            {u"Brain  (C 40, W 80)", kPresetFixed, 40, 80},
            {u"Subdural  (C 75, W 215)", kPresetFixed, 75, 215},
            {u"Stroke  (C 40, W 40)", kPresetFixed, 40, 40},
            {u"Lung  (C -600, W 1500)", kPresetFixed, -600, 1500},
            {u"Mediastinum  (C 50, W 350)", kPresetFixed, 50, 350},
            {u"Liver  (C 60, W 160)", kPresetFixed, 60, 160},
            {u"Angio  (C 300, W 600)", kPresetFixed, 300, 600},
            {u"Bone  (C 400, W 1800)", kPresetFixed, 400, 1800},
        };
    } else if (modality == "PT" || modality == "NM") {
        presets = {
            {u"0 - max", kPresetZeroToPercentile, 0, 100},
            {u"0 - 99.5 %", kPresetZeroToPercentile, 0, 99.5},
            {u"0 - 95 %", kPresetZeroToPercentile, 0, 95},
            {u"0 - 80 %", kPresetZeroToPercentile, 0, 80},
            {u"0 - 50 %", kPresetZeroToPercentile, 0, 50},
        };
    } else if (modality == "MR") {
        presets = {
            {u"Auto 1 - 99.5 %", kPresetPercentileRange, 1, 99.5},
            {u"High contrast 5 - 95 %", kPresetPercentileRange, 5, 95},
            {u"Wide 0 - 99.9 %", kPresetPercentileRange, 0, 99.9},
        };
    } else if (modality == "CR" || modality == "DX" || modality == "MG" || modality == "XA" || modality == "RF" ||
               modality == "IO" || modality == "PX") {
        presets = {
            {u"Auto 0.5 - 99.5 %", kPresetPercentileRange, 0.5, 99.5},
            {u"Bone / high contrast 5 - 95 %", kPresetPercentileRange, 5, 95},
            {u"Soft tissue 2 - 99.9 %", kPresetPercentileRange, 2, 99.9},
        };
    }
    presets.push_back({u"From file (DICOM window)", kPresetFromFile, 0, 0});
    presets.push_back({u"Auto min / max", kPresetMinMax, 0, 0});
    presets.push_back({u"Auto 1 - 99 %", kPresetPercentileRange, 1, 99});
    presets.push_back({u"Auto 0.5 - 99.5 %", kPresetPercentileRange, 0.5, 99.5});
    return presets;
}

}  // namespace

std::vector<WindowPreset> presetsForModality(const std::string& modality) {
    try {
        return presetsForModalityThrowing(modality);
    } catch (...) {
        return {};
    }
}

namespace {

void computeFrameStatisticsThrowing(ViewerState& state) {
    const std::vector<float>& samples = state.frame.samples;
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
            state.minValue = 0.0;
            state.maxValue = 0.0;
            state.histogramOrigin = 0.0;
            state.histogramBinWidth = 1.0;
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

}  // namespace

void computeFrameStatistics(ViewerState& state) {
    try {
        computeFrameStatisticsThrowing(state);
    } catch (...) {
        state.histogram.clear();  // memory ran out: no percentiles; the minimum and maximum stay
        state.sampleCount = 0;
        return;
    }
}

double percentileValue(const ViewerState& state, double percent) {
    if (state.sampleCount == 0) return state.minValue;
    const double target = static_cast<double>(state.sampleCount) * percent / 100.0;
    double total = 0.0;
    for (size_t k = 0; k < state.histogram.size(); ++k) {
        total += state.histogram[k];
        if (total >= target) return state.histogramOrigin + static_cast<double>(k + 1) * state.histogramBinWidth;
    }
    return state.maxValue;
}

void windowFromRange(ViewerState& state, double low, double high) {
    if (high - low < 1e-6) high = low + 1.0;
    state.windowWidth = high - low;
    state.windowCentre = (low + high) * 0.5;
}

namespace {

// The file's default VOI for the frame: its first choice; false when it offers none.
bool applyFileDefault(ViewerState& state) {
    return applyVoiChoice(state, 0);
}

void appendWindowNumbers(std::u16string& name, double centre, double width) {
    name += u"  (C ";
    appendGeneral(name, centre, 6);
    name += u", W ";
    appendGeneral(name, width, 6);
    name += u')';
}

}  // namespace

void applyPreset(ViewerState& state, const WindowPreset& preset) {
    if (preset.kind == kPresetFileChoice) {
        if (preset.first >= 0.0 && preset.first < static_cast<double>(voiChoiceCount(state.frameDisplay))) {
            (void)applyVoiChoice(state, static_cast<size_t>(preset.first));
        }
        return;
    }
    // Every other preset is a window.
    state.voiLut = -1;
    switch (preset.kind) {
        case kPresetFixed:
            state.windowCentre = preset.first;
            state.windowWidth = preset.second;
            break;
        case kPresetFromFile:
            if (!applyFileDefault(state)) windowFromRange(state, state.minValue, state.maxValue);
            break;
        case kPresetMinMax:
            windowFromRange(state, state.minValue, state.maxValue);
            break;
        case kPresetPercentileRange:
            applyPercentileRange(state, preset.first, preset.second);
            break;
        case kPresetZeroToPercentile:
            applyZeroToPercentile(state, preset.second);
            break;
        default:
            break;
    }
}

namespace {

std::vector<WindowPreset> presetsForStateThrowing(const ViewerState& state) {
    std::vector<WindowPreset> presets;
    const FrameDisplayInfo& info = state.frameDisplay;
    for (size_t i = 0; i < voiChoiceCount(info); ++i) {
        WindowPreset preset;
        preset.kind = kPresetFileChoice;
        preset.first = static_cast<double>(i);
        if (i < info.luts.size()) {
            const VoiLut& lut = info.luts[i];
            preset.name = u"VOI LUT ";
            appendInteger(preset.name, static_cast<int64_t>(i) + 1);
            if (!lut.explanation.empty()) preset.name += u": " + lut.explanation;
        } else {
            const FileWindow& window = info.windows[i - info.luts.size()];
            if (window.explanation.empty()) {
                preset.name = u"File window ";
                appendInteger(preset.name, static_cast<int64_t>(i - info.luts.size()) + 1);
            } else {
                preset.name = window.explanation;
            }
            appendWindowNumbers(preset.name, window.centre, window.width);
        }
        presets.push_back(std::move(preset));
    }
    std::vector<WindowPreset> modality = presetsForModality(state.modality);
    presets.insert(presets.end(), modality.begin(), modality.end());
    return presets;
}

}  // namespace

std::vector<WindowPreset> presetsForState(const ViewerState& state) {
    try {
        return presetsForStateThrowing(state);
    } catch (...) {
        return {};
    }
}

bool applyVoiChoice(ViewerState& state, size_t index) {
    const FrameDisplayInfo& info = state.frameDisplay;
    if (index >= voiChoiceCount(info)) return false;
    state.voiChoice = static_cast<int32_t>(index);
    state.voiFunction = info.function;
    if (index < info.luts.size()) {
        // The window fields keep a sensible start for a drag: the LUT's input range.
        const VoiLut& lut = info.luts[index];
        state.voiLut = static_cast<int32_t>(index);
        state.windowWidth = static_cast<double>(lut.entries.size());
        state.windowCentre = static_cast<double>(lut.firstMapped) + state.windowWidth / 2.0;
        return true;
    }
    const FileWindow& window = info.windows[index - info.luts.size()];
    state.voiLut = -1;
    state.windowCentre = window.centre;
    state.windowWidth = window.width;
    return true;
}

void cycleFileVoi(ViewerState& state) {
    const size_t count = voiChoiceCount(state.frameDisplay);
    if (state.frame.isColour || count == 0) return;
    const size_t next = state.voiChoice < 0 ? 0 : (static_cast<size_t>(state.voiChoice) + 1) % count;
    (void)applyVoiChoice(state, next);
    renderDisplayPixels(state);
    hostRepaint(state);
}

bool fileInversion(const ViewerState& state) {
    if (state.frameDisplay.hasPresentationShape) return state.frameDisplay.presentationInverse;
    return state.image.photometricInterpretation == "MONOCHROME1";
}

void chooseDefaultWindow(ViewerState& state) {
    state.voiLut = -1;
    state.voiChoice = -1;
    state.voiFunction = state.frameDisplay.function;
    if (applyFileDefault(state)) return;
    if (state.image.bitsAllocated == 1) {
        // A bit plane: 0 is the low end and 1 the high end of the window.
        windowFromRange(state, 0.0, 1.0);
        return;
    }
    const std::string& m = state.modality;
    if (m == "CT") {
        if (state.maxValue < 100.0) {
            windowFromRange(state, state.minValue, state.maxValue);
        } else {
            state.windowCentre = 40.0;
            state.windowWidth = 400.0;
        }
    } else if (m == "PT" || m == "NM") {
        applyZeroToPercentile(state, 99.5);
    } else if (m == "MR") {
        applyPercentileRange(state, 1.0, 99.5);
    } else if (m == "CR" || m == "DX" || m == "MG" || m == "XA" || m == "RF") {
        applyPercentileRange(state, 0.5, 99.5);
    } else {
        windowFromRange(state, state.minValue, state.maxValue);
    }
}

void resetWindowLevel(ViewerState& state) {
    if (state.frame.isColour) return;
    chooseDefaultWindow(state);
    state.inverted = fileInversion(state);
    renderDisplayPixels(state);
    hostRepaint(state);
}

namespace {

void renderDisplayPixelsThrowing(ViewerState& state) {
    const FrameBuffer& frame = state.frame;
    const uint64_t width = frame.width > 0 ? static_cast<uint64_t>(frame.width) : 0;
    const uint64_t height = frame.height > 0 ? static_cast<uint64_t>(frame.height) : 0;
    const uint64_t pixelCount = width * height;  // both below 2^31: no overflow in 64 bits
    if (pixelCount > state.displayPixels.max_size()) {
        state.displayPixels.clear();
        return;
    }
    const size_t n = static_cast<size_t>(pixelCount);
    state.displayPixels.resize(n);
    uint32_t* out = state.displayPixels.data();

    if (frame.isColour) {
        const size_t available = std::min(n, frame.rgb.size() / 3);
        const uint8_t* rgb = frame.rgb.data();
        for (size_t i = 0; i < available; ++i) {
            out[i] = static_cast<uint32_t>(rgb[3 * i]) << 16 | static_cast<uint32_t>(rgb[3 * i + 1]) << 8 |
                     rgb[3 * i + 2];
        }
        std::fill(out + available, out + n, 0u);
        return;
    }

    const int32_t paletteIndex = state.paletteIndex >= 0 && state.paletteIndex < kPaletteCount ? state.paletteIndex : 0;
    PaletteLookup lookup = paletteLookupTable(paletteList()[static_cast<size_t>(paletteIndex)]);
    // Inverting mirrors the index, which is the same as reading the table backwards.
    if (state.inverted) std::reverse(lookup.begin(), lookup.end());

    const size_t available = std::min(n, frame.samples.size());
    const float* samples = frame.samples.data();
    const bool lutShown =
        state.voiLut >= 0 && static_cast<size_t>(state.voiLut) < state.frameDisplay.luts.size();
    if (lutShown || state.voiFunction != VoiFunction::Linear) {
        VoiMapping mapping;
        mapping.function = state.voiFunction;
        mapping.centre = state.windowCentre;
        mapping.width = state.windowWidth;
        if (lutShown) mapping.lut = &state.frameDisplay.luts[static_cast<size_t>(state.voiLut)];
        mapThroughVoi(samples, available, mapping, lookup.data(), out, state.voiScratch);
        std::fill(out + available, out + n, lookup[0]);
        return;
    }

    const double c = state.windowCentre;
    const double w = state.windowWidth;
    double low = 0.0;
    double high = 0.0;
    if (w <= 1.0) {
        low = c - w / 2.0;
        high = c + w / 2.0;
    } else {
        // The linear window of DICOM PS3.3 C.11.2.1.2.1.
        low = (c - 0.5) - (w - 1.0) / 2.0;
        high = (c - 0.5) + (w - 1.0) / 2.0;
    }
    const double scale = 255.0 / std::max(high - low, 1e-9);

    int32_t indices[kBlock];
    for (size_t start = 0; start < available; start += kBlock) {
        const size_t count = std::min(kBlock, available - start);
        const float* block = samples + start;
        windowIndicesOfBlock(block, count, low, scale, indices);
        uint32_t* target = out + start;
        for (size_t k = 0; k < count; ++k) target[k] = lookup[static_cast<size_t>(indices[k])];
    }
    std::fill(out + available, out + n, lookup[0]);
}

}  // namespace

void renderDisplayPixels(ViewerState& state) {
    try {
        renderDisplayPixelsThrowing(state);
    } catch (...) {
        state.displayPixels.clear();  // memory ran out: nothing to show rather than a stale picture
        return;
    }
    if (!paintOverlayPlanes(state)) state.displayPixels.clear();
}

}  // namespace velmora
