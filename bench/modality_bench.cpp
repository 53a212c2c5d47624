// The modality stage of frame extraction on 2048 x 2048 frames: 1-bit frames unpacked (aligned
// and starting inside a byte), and 16-bit frames through a rescale, a Modality LUT and pixel
// padding, each beside the cost of filling the frame's float samples alone.
// Usage: modality_bench [runs]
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
#include "pixel/image/bit_unpacking.h"
#include "pixel/image/image_description.h"

namespace {

constexpr uint32_t kSide = 2048;
using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

struct Writer {
    std::vector<uint8_t> out;
    void u16(uint16_t v) {
        out.push_back(static_cast<uint8_t>(v & 0xFF));
        out.push_back(static_cast<uint8_t>(v >> 8));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v & 0xFFFF));
        u16(static_cast<uint16_t>(v >> 16));
    }
    void header(uint16_t group, uint16_t number, const char* vr, uint32_t length) {
        u16(group);
        u16(number);
        out.push_back(static_cast<uint8_t>(vr[0]));
        out.push_back(static_cast<uint8_t>(vr[1]));
        const bool longLength = vr[0] == 'O' || (vr[0] == 'S' && vr[1] == 'Q');
        if (longLength) {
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

enum class Stage { rescale, lut, padding };

// Explicit VR little endian, one 2048 x 2048 frame (or `frames` 1-bit frames).
std::vector<uint8_t> makeFile(int bits, int frames, Stage stage) {
    Writer w;
    w.out.assign(128, 0);
    w.out.insert(w.out.end(), {'D', 'I', 'C', 'M'});
    w.element(0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1", 20));
    w.us(0x0002, 1);
    w.element(0x0028, 0x0004, "CS", "MONOCHROME2 ");
    w.element(0x0028, 0x0008, "IS", std::to_string(frames) + (std::to_string(frames).size() % 2 ? " " : ""));
    w.us(0x0010, kSide);
    w.us(0x0011, kSide);
    w.us(0x0100, static_cast<uint16_t>(bits));
    w.us(0x0101, static_cast<uint16_t>(bits == 1 ? 1 : 12));
    w.us(0x0103, 0);
    if (stage == Stage::padding) w.us(0x0120, 0);
    w.element(0x0028, 0x1052, "DS", "-1024 ");
    w.element(0x0028, 0x1053, "DS", "1 ");
    if (stage == Stage::lut) {
        w.header(0x0028, 0x3000, "SQ", 0xFFFFFFFF);
        w.u16(0xFFFE);
        w.u16(0xE000);
        w.u32(0xFFFFFFFF);
        w.header(0x0028, 0x3002, "US", 6);
        w.u16(4096);
        w.u16(0);
        w.u16(16);
        w.header(0x0028, 0x3006, "OW", 8192);
        for (uint32_t k = 0; k < 4096; ++k) w.u16(static_cast<uint16_t>(k * 7 % 65536));
        w.u16(0xFFFE);
        w.u16(0xE00D);
        w.u32(0);
        w.u16(0xFFFE);
        w.u16(0xE0DD);
        w.u32(0);
    }
    const uint64_t pixels = uint64_t{kSide} * kSide;
    const uint64_t bytes = bits == 1 ? (pixels * static_cast<uint64_t>(frames) + 7) / 8 : pixels * 2;
    const uint64_t even = bytes + bytes % 2;
    w.header(0x7FE0, 0x0010, bits == 1 ? "OB" : "OW", static_cast<uint32_t>(even));
    std::mt19937 random(20261216);
    for (uint64_t i = 0; i < even; ++i) {
        w.out.push_back(static_cast<uint8_t>(bits == 1 || i % 2 == 0 ? random() : random() & 0x0F));
    }
    return w.out;
}

double bestExtract(const std::vector<uint8_t>& bytes, int32_t frameNumber, int runs) {
    velmora::DicomFile file;
    velmora::ImageDescription description;
    if (!velmora::loadDicomBytes(bytes, file) || !velmora::readImageDescription(file, description)) return -1.0;
    velmora::FrameBuffer frame;
    double best = 1e9;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        if (!velmora::extractFrame(file, description, {}, frameNumber, frame)) return -1.0;
        best = std::min(best, seconds(start));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    const uint64_t pixels = uint64_t{kSide} * kSide;
    std::printf("%u x %u frames, best of %d runs\n", kSide, kSide, runs);

    // The floor: writing the frame's float samples once.
    std::vector<float> samples(pixels);
    double fill = 1e9;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        std::fill(samples.begin(), samples.end(), static_cast<float>(run));
        fill = std::min(fill, seconds(start));
    }
    std::printf("  filling %llu float samples:            %.3f ms\n", static_cast<unsigned long long>(pixels), fill * 1e3);

    // 1-bit: the unpacking alone into a buffer that exists, from bit 0 and from bit 3.
    std::vector<uint8_t> packed(pixels / 8 + 1);
    std::mt19937 random(7);
    for (uint8_t& b : packed) b = static_cast<uint8_t>(random());
    const float values[2] = {0.0f, 1.0f};
    for (uint64_t firstBit : {uint64_t{0}, uint64_t{3}}) {
        double best = 1e9;
        for (int run = 0; run < runs; ++run) {
            const auto start = Clock::now();
            velmora::unpackBits(packed.data(), firstBit, pixels, values, samples.data());
            best = std::min(best, seconds(start));
        }
        std::printf("  1-bit unpackBits from bit %llu:            %.3f ms (%.3f ns/pixel)\n",
                    static_cast<unsigned long long>(firstBit), best * 1e3, best * 1e9 / static_cast<double>(pixels));
    }
    // The same through extractFrame (frame 1 of three starts at bit 2048 x 2048, a byte boundary;
    // the samples vector is reused from run to run as the viewer's is).
    const double bits = bestExtract(makeFile(1, 3, Stage::rescale), 1, runs);
    std::printf("  1-bit extractFrame:                    %.3f ms\n", bits * 1e3);

    const struct {
        const char* name;
        Stage stage;
    } stages[] = {{"rescale", Stage::rescale}, {"Modality LUT", Stage::lut}, {"rescale and padding", Stage::padding}};
    for (const auto& s : stages) {
        const double t = bestExtract(makeFile(16, 1, s.stage), 0, runs);
        std::printf("  16-bit extractFrame, %-20s %.3f ms (%.3f ns/pixel)\n", s.name, t * 1e3,
                    t * 1e9 / static_cast<double>(pixels));
    }
    return bits < 0.0 ? 1 : 0;
}
