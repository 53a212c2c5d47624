// Times inflateRaw against zlib's inflate on a ~50 MB deflated data set.
// The data imitate a deflated DICOM data set: element headers, text values, and 16-bit image
// rows with noise. Two pairs of figures: into fresh memory (a new vector for inflateRaw, as the
// loader does; a new buffer of the exact size for zlib) and into memory already touched.
#include "dicom/inflate.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

void putU16(Bytes& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void putElement(Bytes& out, uint32_t group, uint32_t element, const char* vr, const Bytes& value) {
    putU16(out, group);
    putU16(out, element);
    out.push_back(static_cast<uint8_t>(vr[0]));
    out.push_back(static_cast<uint8_t>(vr[1]));
    putU16(out, static_cast<uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

Bytes makeDataSet(size_t targetSize) {
    std::mt19937 rng(12345);
    static const char* const texts[] = {"ORIGINAL\\PRIMARY\\AXIAL", "Doe^John", "1.2.840.10008.5.1.4.1.1.2", "CT",
                                        "HEAD^ROUTINE",             "20240131", "ISO_IR 100",                 "0.488281\\0.488281",
                                        "STANDARD",                 "F",        "Chest CT with contrast",     "120"};
    Bytes out;
    out.reserve(targetSize + 600000);
    uint32_t uid = 1000;
    while (out.size() < targetSize) {
        // A header of a few dozen elements, as in a multi-frame or enhanced object.
        for (int i = 0; i < 60; ++i) {
            const char* t = texts[rng() % 12];
            Bytes value(t, t + std::strlen(t));
            if (rng() % 3 == 0) {
                const std::string suffix = "." + std::to_string(uid++);
                value.insert(value.end(), suffix.begin(), suffix.end());
            }
            if (value.size() % 2 != 0) value.push_back(' ');
            putElement(out, 0x0008 + (rng() % 8) * 2, rng() % 0x1000, "LO", value);
        }
        // A 512 x 512 slice of 12-bit samples: smooth anatomy plus noise, a dark border.
        const double phase = static_cast<double>(rng() % 1000) / 100.0;
        std::normal_distribution<double> noise(0.0, 6.0);
        for (int y = 0; y < 512; ++y) {
            for (int x = 0; x < 512; ++x) {
                const double dx = (x - 256) / 200.0;
                const double dy = (y - 256) / 180.0;
                const double r = dx * dx + dy * dy;
                double v = 0;
                if (r < 1.0) v = 1000.0 + 300.0 * std::sin(x / 37.0 + phase) * std::cos(y / 29.0) + noise(rng);
                const uint32_t sample = static_cast<uint32_t>(std::clamp(v, 0.0, 4095.0));
                putU16(out, sample);
            }
        }
    }
    out.resize(targetSize);
    return out;
}

Bytes deflateRaw(const Bytes& data) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<uint8_t*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

bool zlibInflateRaw(const Bytes& input, Bytes& output) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    z.next_in = const_cast<uint8_t*>(input.data());
    z.avail_in = static_cast<uInt>(input.size());
    z.next_out = output.data();
    z.avail_out = static_cast<uInt>(output.size());
    const int rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    return rc == Z_STREAM_END;
}

template <typename F>
double secondsOf(F&& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count();
}

}  // namespace

int main() {
    const Bytes data = makeDataSet(50u << 20);
    const Bytes compressed = deflateRaw(data);
    std::printf("data set %zu bytes, deflated %zu bytes (%.1f%%)\n", data.size(), compressed.size(),
                100.0 * static_cast<double>(compressed.size()) / static_cast<double>(data.size()));

    Bytes zlibOut(data.size());
    Bytes ours;
    Bytes reused;
    bool zlibOk = true;
    bool oursOk = true;
    const int runs = 7;
    double zlibSeconds = 1e30;
    double ourSeconds = 1e30;
    double reusedSeconds = 1e30;
    double zlibFreshSeconds = 1e30;
    // Interleaved, so that both decoders see the same machine load.
    for (int i = 0; i < runs; ++i) {
        zlibSeconds = std::min(zlibSeconds, secondsOf([&] { zlibOk = zlibInflateRaw(compressed, zlibOut) && zlibOk; }));
        Bytes fresh;
        zlibFreshSeconds = std::min(zlibFreshSeconds, secondsOf([&] {
                                        fresh.resize(data.size());
                                        zlibOk = zlibInflateRaw(compressed, fresh) && zlibOk;
                                    }));
        fresh = Bytes();
        ours = Bytes();
        ourSeconds = std::min(ourSeconds, secondsOf([&] {
                                  Bytes out;
                                  oursOk = velmora::inflateRaw(compressed.data(), compressed.size(), out) && oursOk;
                                  ours.swap(out);
                              }));
        reusedSeconds = std::min(reusedSeconds, secondsOf([&] {
                                     reused.clear();
                                     oursOk = velmora::inflateRaw(compressed.data(), compressed.size(), reused) && oursOk;
                                 }));
    }
    if (!zlibOk || !oursOk || zlibOut != data || ours != data || reused != data) {
        std::printf("MISMATCH: zlib %s, inflateRaw %s\n", zlibOk && zlibOut == data ? "ok" : "wrong",
                    oursOk && ours == data && reused == data ? "ok" : "wrong");
        return 1;
    }
    const double megabytes = static_cast<double>(data.size()) / 1e6;
    std::printf("zlib %s inflate: %8.2f ms  %7.1f MB/s  (into a ready buffer)\n", zlibVersion(), zlibSeconds * 1e3,
                megabytes / zlibSeconds);
    std::printf("zlib %s inflate: %8.2f ms  %7.1f MB/s  (into a new buffer)\n", zlibVersion(), zlibFreshSeconds * 1e3,
                megabytes / zlibFreshSeconds);
    std::printf("inflateRaw:         %8.2f ms  %7.1f MB/s  (into a new vector)\n", ourSeconds * 1e3, megabytes / ourSeconds);
    std::printf("inflateRaw:         %8.2f ms  %7.1f MB/s  (into a reused vector)\n", reusedSeconds * 1e3,
                megabytes / reusedSeconds);
    std::printf("ratio inflateRaw / zlib: %.2f new vector vs new buffer, %.2f reused vector vs ready buffer (best of %d runs)\n",
                ourSeconds / zlibFreshSeconds, reusedSeconds / zlibSeconds, runs);
    return 0;
}
