// Display throughput: statistics, rendering and bilinear enlargement of a large grey frame,
// each beside a plain memory copy of the same bytes in the same run.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include "display/frame_render.h"
#include "display/image_scaling.h"
#include "display/view_layout.h"
#include "display/viewer_state.h"
#include "display/window_level.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename F>
double bestSeconds(int repeats, F&& work) {
    double best = 1e30;
    for (int r = 0; r < repeats; ++r) {
        const auto start = Clock::now();
        work();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        best = std::min(best, seconds);
    }
    return best;
}

double copySeconds(size_t bytes, int repeats) {
    std::vector<uint8_t> from(bytes, 1);
    std::vector<uint8_t> to(bytes, 0);
    return bestSeconds(repeats, [&] {
        std::memcpy(to.data(), from.data(), bytes);
        from[bytes / 2] = static_cast<uint8_t>(from[bytes / 2] + to[bytes / 3]);
    });
}

void report(const char* name, double seconds, double copy, size_t units, const char* unit) {
    const double perUnit = seconds * 1e9 / static_cast<double>(units);
    const double copyPerUnit = copy * 1e9 / static_cast<double>(units);
    std::printf("%-28s %8.3f ms  %6.3f ns/%s   memcpy of the same bytes %6.3f ms  %6.3f ns/%s\n", name,
                seconds * 1e3, perUnit, unit, copy * 1e3, copyPerUnit, unit);
}

}  // namespace

int main() {
    constexpr int32_t kSide = 4096;
    constexpr size_t kPixels = static_cast<size_t>(kSide) * kSide;
    constexpr int kRepeats = 15;

    velmora::ViewerState state;
    state.frame.width = kSide;
    state.frame.height = kSide;
    state.frame.samples.resize(kPixels);
    // A 12-bit mammography-like frame: smooth background, noise, some saturated spots.
    uint32_t seed = 12345;
    for (size_t i = 0; i < kPixels; ++i) {
        seed = seed * 1664525u + 1013904223u;
        const size_t x = i % kSide;
        const size_t y = i / kSide;
        const float base = static_cast<float>((x + y) % 3000);
        state.frame.samples[i] = base + static_cast<float>(seed >> 24) - 1024.0f;
    }
    state.modality = "MG";

    const double statistics = bestSeconds(kRepeats, [&] { (void)velmora::computeFrameStatistics(state.frame.samples, state.statistics); });
    const double statisticsCopy = copySeconds(kPixels * sizeof(float), kRepeats);
    // The same frame with a fractional rescale slope: no whole values, two passes.
    velmora::ViewerState fractional = state;
    for (float& v : fractional.frame.samples) v *= 0.37f;
    const double fractionalStatistics = bestSeconds(kRepeats, [&] { (void)velmora::computeFrameStatistics(fractional.frame.samples, fractional.statistics); });
    velmora::chooseDefaultWindow(state);

    const double render = bestSeconds(kRepeats, [&] {
        state.windowCentre += 1.0;  // as a window drag would
        velmora::renderDisplayPixels(state);
    });
    const double renderCopy = copySeconds(kPixels * sizeof(float), kRepeats);

    // The same frame as 16-bit stored cells (value + 1024) with the table of their values, as a
    // frame of 1- or 2-byte cells is kept.
    velmora::ViewerState cells;
    cells.frame.width = kSide;
    cells.frame.height = kSide;
    cells.frame.greyCellBytes = 2;
    cells.frame.cellValues.resize(65536);
    for (uint32_t k = 0; k < 65536; ++k) cells.frame.cellValues[k] = static_cast<float>(k) - 1024.0f;
    cells.frame.greyCells.resize(2 * kPixels);
    for (size_t i = 0; i < kPixels; ++i) {
        const auto cell = static_cast<uint32_t>(state.frame.samples[i] + 1024.0f);
        cells.frame.greyCells[2 * i] = static_cast<uint8_t>(cell & 0xFF);
        cells.frame.greyCells[2 * i + 1] = static_cast<uint8_t>(cell >> 8);
    }
    cells.modality = "MG";
    const double cellStatistics =
        bestSeconds(kRepeats, [&] { (void)velmora::computeGreyFrameStatistics(cells.frame, cells.statistics); });
    cells.windowCentre = state.windowCentre;
    cells.windowWidth = state.windowWidth;
    const double cellRender = bestSeconds(kRepeats, [&] {
        cells.windowCentre += 1.0;
        velmora::renderDisplayPixels(cells);
    });

    // A 512 x 512 frame shown at zoom 4: the visible 1920 x 1080 of the enlargement.
    std::vector<uint32_t> small(512 * 512);
    for (size_t i = 0; i < small.size(); ++i) small[i] = static_cast<uint32_t>(i * 2654435761u) & 0xFFFFFFu;
    velmora::ViewerState view;
    view.frame.width = 512;
    view.frame.height = 512;
    view.sizeMode = velmora::SizeMode::FitToWidth;
    const velmora::ViewLayout layout = velmora::computeLayout(view, 1920, 1080);
    velmora::PixelImage visible;
    const size_t outputPixels = 1920u * 1080u;
    const double enlarge = bestSeconds(kRepeats, [&] {
        if (!velmora::enlargeBilinear(small, 512, 512, layout, 100, visible)) std::puts("enlargement failed");
    });
    const double enlargeCopy = copySeconds(outputPixels * sizeof(uint32_t), kRepeats);

    // A 2048 x 2048 16-bit frame through a window, a full 16-bit VOI LUT, a SIGMOID window, and
    // with a quarter of its samples marked as padding (not-a-number).
    constexpr int32_t kLutSide = 2048;
    constexpr size_t kLutPixels = static_cast<size_t>(kLutSide) * kLutSide;
    velmora::ViewerState lutState;
    lutState.frame.width = kLutSide;
    lutState.frame.height = kLutSide;
    lutState.frame.samples.resize(kLutPixels);
    for (size_t i = 0; i < kLutPixels; ++i) {
        seed = seed * 1664525u + 1013904223u;
        lutState.frame.samples[i] = static_cast<float>(((i % kLutSide) * 31 + (i / kLutSide) * 17 + (seed >> 26)) % 65536);
    }
    (void)velmora::computeFrameStatistics(lutState.frame.samples, lutState.statistics);
    lutState.windowCentre = 30000.0;
    lutState.windowWidth = 40000.0;
    const auto timeRender = [&](velmora::ViewerState& s) {
        return bestSeconds(kRepeats, [&] {
            s.windowCentre += 1.0;
            velmora::renderDisplayPixels(s);
        });
    };
    const double lutWindow = timeRender(lutState);
    velmora::VoiLut lut;
    lut.bits = 16;
    lut.entries.resize(65536);
    for (size_t i = 0; i < lut.entries.size(); ++i) lut.entries[i] = static_cast<uint16_t>(65535 - i);
    lutState.frameDisplay.luts.push_back(lut);
    lutState.voiLut = 0;
    const double lutRender = timeRender(lutState);
    lutState.voiLut = -1;
    lutState.voiFunction = velmora::VoiFunction::Sigmoid;
    const double sigmoidRender = timeRender(lutState);
    lutState.voiFunction = velmora::VoiFunction::Linear;
    for (size_t i = 0; i < kLutPixels; i += 4) lutState.frame.samples[i] = std::numeric_limits<float>::quiet_NaN();
    const double paddedStatistics = bestSeconds(kRepeats, [&] { (void)velmora::computeFrameStatistics(lutState.frame.samples, lutState.statistics); });
    const double paddedRender = timeRender(lutState);
    const double lutCopy = copySeconds(kLutPixels * sizeof(float), kRepeats);

    std::printf("4096 x 4096 grey frame (%zu samples), best of %d runs\n", kPixels, kRepeats);
    report("computeFrameStatistics", statistics, statisticsCopy, kPixels, "pixel");
    report("  (slope 0.37: two passes)", fractionalStatistics, statisticsCopy, kPixels, "pixel");
    report("renderDisplayPixels", render, renderCopy, kPixels, "pixel");
    report("  the frame as 16-bit cells: statistics", cellStatistics, statisticsCopy, kPixels, "pixel");
    report("  the frame as 16-bit cells: render", cellRender, renderCopy, kPixels, "pixel");
    std::printf("2048 x 2048 16-bit frame\n");
    report("render, linear window", lutWindow, lutCopy, kLutPixels, "pixel");
    report("render, 16-bit VOI LUT", lutRender, lutCopy, kLutPixels, "pixel");
    report("render, SIGMOID window", sigmoidRender, lutCopy, kLutPixels, "pixel");
    report("statistics, 1/4 padding", paddedStatistics, lutCopy, kLutPixels, "pixel");
    report("render, 1/4 padding", paddedRender, lutCopy, kLutPixels, "pixel");
    std::printf("1920 x 1080 view of a 512 x 512 frame at zoom %.2f\n", layout.zoom);
    report("enlargeBilinear", enlarge, enlargeCopy, outputPixels, "pixel");
    return 0;
}
