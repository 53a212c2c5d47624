#include "display/frame_render.h"

#include <algorithm>
#include <cstddef>
#include <new>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "display/overlay_planes.h"
#include "display/palettes.h"
#include "pixel/image/grey_samples.h"

namespace velmora {

namespace {

// Samples handled per block by the two-step loop below: a small buffer of table indices that
// stays in the first-level cache between the arithmetic step and the table step.
constexpr size_t kBlock = 1024;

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

void mapFrameToPixels(const FrameBuffer& frame, const GreyRendering& how, std::vector<uint32_t>& pixels,
                      std::vector<uint8_t>& voiScratch) {
    const uint64_t width = frame.width > 0 ? static_cast<uint64_t>(frame.width) : 0;
    const uint64_t height = frame.height > 0 ? static_cast<uint64_t>(frame.height) : 0;
    const uint64_t pixelCount = width * height;  // both below 2^31: no overflow in 64 bits
    if (pixelCount > pixels.max_size()) {
        pixels.clear();
        return;
    }
    const size_t n = static_cast<size_t>(pixelCount);
    pixels.resize(n);
    uint32_t* out = pixels.data();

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

    const int32_t paletteIndex = how.paletteIndex >= 0 && how.paletteIndex < kPaletteCount ? how.paletteIndex : 0;
    PaletteLookup lookup = paletteLookupTable(paletteList()[static_cast<size_t>(paletteIndex)]);
    // Inverting mirrors the index, which is the same as reading the table backwards.
    if (how.inverted) std::reverse(lookup.begin(), lookup.end());

    const size_t available = std::min<uint64_t>(n, greySampleCount(frame));
    const bool voi = how.voi.lut != nullptr || how.voi.function != VoiFunction::Linear;
    if (voi && frame.greyCellBytes == 0) {
        mapThroughVoi(frame.samples.data(), available, how.voi, lookup.data(), out, voiScratch);
        std::fill(out + available, out + n, lookup[0]);
        return;
    }

    const double c = how.voi.centre;
    const double w = how.voi.width;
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
    if (frame.greyCellBytes != 0) {
        // A frame of cells: the colour of every cell value once, then one look-up per pixel.
        const std::vector<float>& values = frame.cellValues;
        std::vector<uint32_t> colours(values.size());
        if (voi) {
            mapThroughVoi(values.data(), values.size(), how.voi, lookup.data(), colours.data(), voiScratch);
        } else {
            for (size_t start = 0; start < values.size(); start += kBlock) {
                const size_t count = std::min(kBlock, values.size() - start);
                windowIndicesOfBlock(values.data() + start, count, low, scale, indices);
                for (size_t k = 0; k < count; ++k) colours[start + k] = lookup[static_cast<size_t>(indices[k])];
            }
        }
        const uint8_t* cells = frame.greyCells.data();
        if (frame.greyCellBytes == 1) {
            for (size_t i = 0; i < available; ++i) out[i] = colours[cells[i]];
        } else {
            for (size_t i = 0; i < available; ++i) out[i] = colours[twoByteCell(cells, i)];
        }
        std::fill(out + available, out + n, lookup[0]);
        return;
    }
    for (size_t start = 0; start < available; start += kBlock) {
        const size_t count = std::min(kBlock, available - start);
        const float* block = frame.samples.data() + start;
        windowIndicesOfBlock(block, count, low, scale, indices);
        uint32_t* target = out + start;
        for (size_t k = 0; k < count; ++k) target[k] = lookup[static_cast<size_t>(indices[k])];
    }
    std::fill(out + available, out + n, lookup[0]);
}

}  // namespace

bool renderFramePixels(const FrameBuffer& frame, const GreyRendering& how, std::vector<uint32_t>& pixels,
                       std::vector<uint8_t>& voiScratch) {
    try {
        mapFrameToPixels(frame, how, pixels, voiScratch);
        return true;
    } catch (...) {
        pixels.clear();  // memory ran out: nothing to show rather than a stale picture
        return false;
    }
}

GreyRendering greyRenderingOf(const WindowChoice& choice, const FrameDisplayInfo& display, int32_t paletteIndex,
                              bool inverted) {
    GreyRendering how;
    how.voi.function = choice.function;
    how.voi.centre = choice.window.centre;
    how.voi.width = choice.window.width;
    if (choice.voiLut >= 0 && static_cast<size_t>(choice.voiLut) < display.luts.size()) {
        how.voi.lut = &display.luts[static_cast<size_t>(choice.voiLut)];
    }
    how.paletteIndex = paletteIndex;
    how.inverted = inverted;
    return how;
}

GreyRendering greyRenderingOf(const ViewerState& state) {
    return greyRenderingOf(windowChoiceOf(state), state.frameDisplay, state.paletteIndex, state.inverted);
}

void renderDisplayPixels(ViewerState& state) {
    if (!renderFramePixels(state.frame, greyRenderingOf(state), state.displayPixels, state.voiScratch)) return;
    if (!paintOverlayPlanes(state)) state.displayPixels.clear();
}

}  // namespace velmora
