// decodeJpegLs beside CharLS on the same streams: a 2048 x 2048 CT-like frame of 12-bit samples in
// 16-bit cells, and a 1024 x 1024 8-bit RGB photo-like frame (sample- and line-interleaved).
// The streams are written by CharLS; both decoders' samples are compared before timing. Times
// are the best processor times of the runs (a shared machine distorts wall-clock times more).
// Usage: jpegls_bench [runs]
#include <charls/charls.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "pixel/codec/builtin_codecs.h"

namespace {

double cpuSeconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

uint32_t lcg(uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
}

// Roughly Gaussian noise from the sum of four uniform numbers.
double noise(uint32_t& state, double sigma) {
    double sum = 0;
    for (int i = 0; i < 4; ++i) sum += static_cast<double>(lcg(state) & 0xFFFF) / 65535.0;
    return (sum - 2.0) * sigma * 1.732;
}

// Air around a body, soft tissue with noise, a bone ring and a few organs: CT numbers + 1024.
std::vector<uint16_t> makeCtFrame(int side) {
    std::vector<uint16_t> pixels(static_cast<size_t>(side) * side);
    uint32_t state = 1;
    const double c = side / 2.0;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double dx = (x - c) / (0.45 * side);
            const double dy = (y - c) / (0.35 * side);
            const double r = std::sqrt(dx * dx + dy * dy);
            double v = 24;  // air, nearly flat
            if (r < 1.0) {
                v = 1064 + 30 * std::sin(x * 0.01) + noise(state, 12);
                if (r > 0.9) v = 1700 + 500 * (1.0 - std::fabs(r - 0.95) * 20) + noise(state, 25);
                const double ox = (x - c * 0.7) / (0.08 * side);
                const double oy = (y - c * 1.1) / (0.12 * side);
                if (ox * ox + oy * oy < 1.0) v = 1120 + noise(state, 8);
            } else if ((lcg(state) & 31) == 0) {
                v += noise(state, 3);
            }
            pixels[static_cast<size_t>(y) * side + x] = static_cast<uint16_t>(std::clamp(v, 0.0, 4095.0));
        }
    }
    return pixels;
}

// Smooth colour fields, edges, texture and sensor noise, pixel-interleaved RGB.
std::vector<uint8_t> makeRgbFrame(int side) {
    std::vector<uint8_t> pixels(static_cast<size_t>(side) * side * 3);
    uint32_t state = 2;
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const double sky = y < side / 3 ? 1.0 : 0.0;
            const double texture = 20 * std::sin(x * 0.05 + std::sin(y * 0.03) * 3);
            const double base[3] = {sky * (90 + y * 0.1) + (1 - sky) * (60 + texture + x * 0.05),
                                    sky * (140 + y * 0.05) + (1 - sky) * (110 + texture * 0.8),
                                    sky * (220 - y * 0.05) + (1 - sky) * (50 + texture * 0.5)};
            for (int k = 0; k < 3; ++k) {
                const double v = base[k] + noise(state, 2.5);
                pixels[(static_cast<size_t>(y) * side + x) * 3 + k] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
            }
        }
    }
    return pixels;
}

std::vector<uint8_t> encode(const std::vector<uint8_t>& source, int side, int bits, int components,
                            charls::interleave_mode mode) {
    charls::jpegls_encoder encoder;
    encoder.frame_info({static_cast<uint32_t>(side), static_cast<uint32_t>(side), bits, components})
        .interleave_mode(mode);
    std::vector<uint8_t> stream(encoder.estimated_destination_size());
    encoder.destination(stream);
    stream.resize(encoder.encode(source));
    return stream;
}

// Best times of both decoders, their runs alternating so that a busy machine slows both alike.
template <typename A, typename B>
void bestOf(int runs, A&& first, B&& second, double& firstBest, double& secondBest) {
    firstBest = secondBest = 1e30;
    for (int i = 0; i < runs; ++i) {
        double start = cpuSeconds();
        first();
        firstBest = std::min(firstBest, cpuSeconds() - start);
        start = cpuSeconds();
        second();
        secondBest = std::min(secondBest, cpuSeconds() - start);
    }
}

bool compareAndTime(const char* label, const std::vector<uint8_t>& stream, const std::vector<uint8_t>& source,
                    int side, int bitsAllocated, int components, int runs) {
    std::vector<uint8_t> ours;
    std::vector<uint8_t> theirs;
    if (!velmora::decodeJpegLs(stream.data(), stream.size(), bitsAllocated, side, side, components, ours)) {
        std::printf("%s: decodeJpegLs failed\n", label);
        return false;
    }
    charls::jpegls_decoder::decode(stream, theirs);
    if (ours != source || theirs != source) {
        std::printf("%s: decoded samples differ from the source (ours %s, CharLS %s)\n", label,
                    ours == source ? "equal" : "differ", theirs == source ? "equal" : "differ");
        return false;
    }
    double oursTime = 0;
    double charlsTime = 0;
    bestOf(
        runs,
        [&] {
            if (!velmora::decodeJpegLs(stream.data(), stream.size(), bitsAllocated, side, side, components, ours)) {
                std::abort();
            }
        },
        [&] { charls::jpegls_decoder::decode(stream, theirs); }, oursTime, charlsTime);
    std::printf("%-50s %8zu bytes  velmora %7.2f ms  CharLS %7.2f ms  (%.2fx CharLS)\n", label, stream.size(),
                oursTime * 1e3, charlsTime * 1e3, oursTime / charlsTime);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    bool ok = true;

    const int ctSide = 2048;
    const std::vector<uint16_t> ct = makeCtFrame(ctSide);
    std::vector<uint8_t> ctBytes(ct.size() * 2);
    for (size_t i = 0; i < ct.size(); ++i) {
        ctBytes[2 * i] = static_cast<uint8_t>(ct[i]);
        ctBytes[2 * i + 1] = static_cast<uint8_t>(ct[i] >> 8);
    }
    ok = compareAndTime("2048x2048 12-bit grey, lossless", encode(ctBytes, ctSide, 12, 1, charls::interleave_mode::none),
                        ctBytes, ctSide, 16, 1, runs) && ok;

    const int rgbSide = 1024;
    const std::vector<uint8_t> rgb = makeRgbFrame(rgbSide);
    ok = compareAndTime("1024x1024 RGB 8-bit, lossless, sample-interleaved",
                        encode(rgb, rgbSide, 8, 3, charls::interleave_mode::sample), rgb, rgbSide, 8, 3, runs) && ok;
    ok = compareAndTime("1024x1024 RGB 8-bit, lossless, line-interleaved",
                        encode(rgb, rgbSide, 8, 3, charls::interleave_mode::line), rgb, rgbSide, 8, 3, runs) && ok;
    return ok ? 0 : 1;
}
