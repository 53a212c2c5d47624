// Colour of more than 8 bits per sample and segmented palette tables: a 2048 x 2048 frame of
// 16-bit RGB (16 and 12 bits stored, interleaved and planar, little and big endian) and of 32-bit
// RGB through extractFrame, beside the cost of writing its shown bytes and stored values once;
// and the expansion of segmented palette tables of 65536 entries (linear, discrete, indirect).
// Times are the thread's CPU time where the system keeps one (on a machine shared with other work
// the wall clock counts their turns too), else the wall clock.
// Usage: colour_bench [runs]
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "dicom/file_reader.h"
#include "pixel/frame/frame_extraction.h"
#include "pixel/image/image_description.h"
#include "pixel/image/palette_tables.h"

namespace {

constexpr uint32_t kSide = 2048;
struct Clock {
    using time_point = double;
    static double now() {
#if defined(CLOCK_THREAD_CPUTIME_ID)
        timespec t{};
        if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) == 0) return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
#endif
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
};

double seconds(Clock::time_point start) { return Clock::now() - start; }

struct Writer {
    std::vector<uint8_t> out;
    bool big = false;
    void u16(uint16_t v) {
        out.push_back(static_cast<uint8_t>(big ? v >> 8 : v & 0xFF));
        out.push_back(static_cast<uint8_t>(big ? v & 0xFF : v >> 8));
    }
    void u32(uint32_t v) {
        if (big) {
            u16(static_cast<uint16_t>(v >> 16));
            u16(static_cast<uint16_t>(v & 0xFFFF));
        } else {
            u16(static_cast<uint16_t>(v & 0xFFFF));
            u16(static_cast<uint16_t>(v >> 16));
        }
    }
    void header(uint16_t group, uint16_t number, const char* vr, uint32_t length) {
        u16(group);
        u16(number);
        out.push_back(static_cast<uint8_t>(vr[0]));
        out.push_back(static_cast<uint8_t>(vr[1]));
        if (vr[0] == 'O') {
            u16(0);
            u32(length);
        } else {
            u16(static_cast<uint16_t>(length));
        }
    }
    void element(uint16_t group, uint16_t number, const char* vr, const std::string& value) {
        header(group, number, vr, static_cast<uint32_t>(value.size()));
        out.insert(out.end(), value.begin(), value.end());
    }
    void us(uint16_t number, uint16_t value) {
        header(0x0028, number, "US", 2);
        u16(value);
    }
};

// The Part 10 head: preamble, and a meta group (always little endian) naming the syntax.
Writer part10(bool big) {
    Writer w;
    w.out.assign(128, 0);
    w.out.insert(w.out.end(), {'D', 'I', 'C', 'M'});
    w.element(0x0002, 0x0010, "UI", big ? std::string("1.2.840.10008.1.2.2", 20)
                                          : std::string("1.2.840.10008.1.2.1", 20));
    w.big = big;
    return w;
}

std::vector<uint8_t> rgbFile(int bits, int stored, int planar, bool big, const char* photometric) {
    Writer w = part10(big);
    w.us(0x0002, 3);
    w.element(0x0028, 0x0004, "CS", photometric);
    w.us(0x0006, static_cast<uint16_t>(planar));
    w.us(0x0010, kSide);
    w.us(0x0011, kSide);
    w.us(0x0100, static_cast<uint16_t>(bits));
    w.us(0x0101, static_cast<uint16_t>(stored));
    w.us(0x0103, 0);
    const uint64_t samples = uint64_t{kSide} * kSide * 3;
    w.header(0x7FE0, 0x0010, "OW", static_cast<uint32_t>(samples * static_cast<uint64_t>(bits / 8)));
    std::mt19937 random(20261218);
    const uint32_t mask = stored >= 32 ? 0xFFFFFFFFu : (1u << stored) - 1u;
    for (uint64_t i = 0; i < samples; ++i) {
        if (bits == 16) {
            w.u16(static_cast<uint16_t>(random() & mask));
        } else {
            w.u32(static_cast<uint32_t>(random()) & mask);
        }
    }
    return w.out;
}

double bestExtract(const std::vector<uint8_t>& bytes, int runs) {
    velmora::DicomFile file;
    velmora::ImageDescription description;
    if (!velmora::loadDicomBytes(bytes, file) || !velmora::readImageDescription(file, description)) return -1.0;
    velmora::FrameBuffer frame;
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        if (!velmora::extractFrame(file, description, {}, 0, frame)) return -1.0;
        best = std::min(best, seconds(start));
    }
    return best;
}

// A palette colour file of 65536-entry tables (descriptor 0) in the given segments.
std::vector<uint8_t> paletteFile(const std::vector<uint16_t>& segments) {
    Writer w = part10(false);
    w.us(0x0002, 1);
    w.element(0x0028, 0x0004, "CS", "PALETTE COLOR ");
    w.us(0x0010, 2);
    w.us(0x0011, 2);
    w.us(0x0100, 16);
    w.us(0x0101, 16);
    w.us(0x0103, 0);
    for (uint16_t descriptor = 0x1101; descriptor <= 0x1103; ++descriptor) {
        w.header(0x0028, descriptor, "US", 6);
        w.u16(0);
        w.u16(0);
        w.u16(16);
    }
    for (uint16_t data = 0x1221; data <= 0x1223; ++data) {
        w.header(0x0028, data, "OW", static_cast<uint32_t>(segments.size() * 2));
        for (uint16_t v : segments) w.u16(v);
    }
    w.header(0x7FE0, 0x0010, "OW", 8);
    for (int i = 0; i < 4; ++i) w.u16(static_cast<uint16_t>(i * 20000));
    return w.out;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const uint64_t samples = uint64_t{kSide} * kSide * 3;
    std::printf("%u x %u RGB frames, best of %d runs\n", kSide, kSide, runs);

    // The floor: writing the frame's shown bytes and stored values once, into buffers that exist.
    std::vector<uint8_t> rgb(samples);
    std::vector<uint32_t> stored(samples);
    double fill = 1e9;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        std::fill(rgb.begin(), rgb.end(), static_cast<uint8_t>(run));
        std::fill(stored.begin(), stored.end(), static_cast<uint32_t>(run));
        fill = std::min(fill, seconds(start));
    }
    std::printf("  filling the bytes and stored values:        %7.3f ms (%.3f ns/sample)\n", fill * 1e3,
                fill * 1e9 / static_cast<double>(samples));

    const struct {
        const char* name;
        int bits, stored, planar;
        bool big;
        const char* photometric;
    } cases[] = {
        {"16-bit RGB, interleaved", 16, 16, 0, false, "RGB "},
        {"16-bit RGB, 12 stored", 16, 12, 0, false, "RGB "},
        {"16-bit RGB, planar", 16, 16, 1, false, "RGB "},
        {"16-bit RGB, big endian", 16, 16, 0, true, "RGB "},
        {"16-bit YBR_FULL", 16, 16, 0, false, "YBR_FULL"},
        {"32-bit RGB", 32, 32, 0, false, "RGB "},
    };
    int status = 0;
    for (const auto& c : cases) {
        const double t = bestExtract(rgbFile(c.bits, c.stored, c.planar, c.big, c.photometric), runs);
        if (t < 0.0) status = 1;
        std::printf("  extractFrame, %-29s %7.3f ms (%.3f ns/sample)\n", c.name, t * 1e3,
                    t * 1e9 / static_cast<double>(samples));
    }

    // Segmented tables of 65536 entries: 256 lines of 256, 256 discrete runs of 256, and a
    // discrete start copied by 1023 indirect segments (each 64 entries).
    std::vector<uint16_t> lines = {0, 1, 0};
    for (uint32_t k = 0; k < 256; ++k) lines.insert(lines.end(), {1, k == 0 ? uint16_t{255} : uint16_t{256},
                                                                  static_cast<uint16_t>((k * 7919u) & 0xFFFF)});
    std::vector<uint16_t> discrete;
    for (uint32_t k = 0; k < 256; ++k) {
        discrete.insert(discrete.end(), {0, 256});
        for (uint32_t e = 0; e < 256; ++e) discrete.push_back(static_cast<uint16_t>(k * 256 + e));
    }
    std::vector<uint16_t> indirect = {0, 64};
    for (uint32_t e = 0; e < 64; ++e) indirect.push_back(static_cast<uint16_t>(e * 1000));
    for (uint32_t k = 0; k < 1023; ++k) indirect.insert(indirect.end(), {2, 1, 0, 0});
    const struct {
        const char* name;
        const std::vector<uint16_t>* segments;
    } tables[] = {{"256 linear segments", &lines}, {"256 discrete segments", &discrete},
                  {"1023 indirect segments", &indirect}};
    for (const auto& t : tables) {
        velmora::DicomFile file;
        if (!velmora::loadDicomBytes(paletteFile(*t.segments), file)) return 1;
        double best = 1e9;
        velmora::PaletteTables palette;
        for (int run = 0; run < runs; ++run) {
            const auto start = Clock::now();
            if (!velmora::readPaletteTables(file, palette)) return 1;
            best = std::min(best, seconds(start));
        }
        const size_t entries = palette.channels[0].entries.size();
        if (entries != 65536) status = 1;
        std::printf("  three segmented tables, %-23s %7.3f ms per table (%zu entries each)\n", t.name,
                    best * 1e3 / 3.0, entries);
    }
    return status;
}
