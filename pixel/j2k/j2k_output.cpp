// DC level shift (G.1.2), rounding and clamping, and the frame's byte layout.
#include "pixel/j2k/j2k_output.h"

#include <cstddef>

#include <algorithm>
#include <cmath>

#include "pixel/frame_alloc.h"

namespace velmora {
namespace {

// Round half to even; values that are not finite or lie outside int32 become 0.
inline int64_t roundSample(float value) {
    if (std::fabs(value) < 4194304.0f) {
        // Adding 1.5 x 2^23 leaves no fraction bits: the addition rounds half to even.
        return static_cast<int64_t>((value + 12582912.0f) - 12582912.0f);
    }
    if (!(value >= -2147483648.0f && value < 2147483648.0f)) return 0;
    return static_cast<int64_t>(std::nearbyint(value));
}

}  // namespace

void storeTileComponent(J2kCodestream& codestream, int32_t component, const std::vector<float>& samples, int32_t x0,
                        int32_t y0, int32_t width, int32_t height) {
    const J2kComponentInfo& info = codestream.components[component];
    const int64_t precision = info.precision;
    const int64_t shift = info.isSigned ? 0 : int64_t{1} << (precision - 1);
    const int64_t lowest = info.isSigned ? -(int64_t{1} << (precision - 1)) : 0;
    const int64_t highest = info.isSigned ? (int64_t{1} << (precision - 1)) - 1 : (int64_t{1} << precision) - 1;
    std::vector<int32_t>& plane = codestream.componentPlanes[component];
    const int64_t planeWidth = codestream.planeWidth;
    for (int32_t y = 0; y < height; ++y) {
        const int64_t py = int64_t{y0} + y;
        if (py < 0 || py >= codestream.planeHeight) continue;
        const float* source = samples.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        int32_t* target = plane.data() + py * planeWidth;
        for (int32_t x = 0; x < width; ++x) {
            const int64_t px = int64_t{x0} + x;
            if (px < 0 || px >= planeWidth) continue;
            target[px] = static_cast<int32_t>(std::clamp(roundSample(source[x]) + shift, lowest, highest));
        }
    }
}

bool writeJ2kOutput(const J2kCodestream& codestream, int32_t bitsAllocated, int32_t samplesPerPixel,
                    std::vector<uint8_t>& out) {
    const uint64_t bytesPerSample = static_cast<uint64_t>(bitsAllocated / 8);
    const uint64_t pixels = static_cast<uint64_t>(codestream.planeWidth) * static_cast<uint64_t>(codestream.planeHeight);
    uint64_t samples = 0, size = 0;
    if (!multiplyChecked(pixels, static_cast<uint64_t>(samplesPerPixel), samples) ||
        !multiplyChecked(samples, bytesPerSample, size) || !resizeChecked(out, size))
        return false;
    const auto components = static_cast<size_t>(samplesPerPixel);
    for (size_t c = 0; c < components; ++c) {
        const int32_t* plane = codestream.componentPlanes[c].data();
        uint8_t* target = out.data() + c * bytesPerSample;
        const size_t step = components * bytesPerSample;
        if (bytesPerSample == 1) {
            for (uint64_t i = 0; i < pixels; ++i, target += step) *target = static_cast<uint8_t>(plane[i] & 0xFF);
        } else {
            for (uint64_t i = 0; i < pixels; ++i, target += step) {
                target[0] = static_cast<uint8_t>(plane[i] & 0xFF);
                target[1] = static_cast<uint8_t>((plane[i] >> 8) & 0xFF);
            }
        }
    }
    return true;
}

}  // namespace velmora
