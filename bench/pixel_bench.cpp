// extractFrame on a generated 4096 x 4096 16-bit grey frame, beside a plain copy of the same bytes.
// Usage: pixel_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dicom/file_reader.h"
#include "pixel/frame/frame_extraction.h"
#include "pixel/image/image_description.h"

namespace {

constexpr uint32_t kSide = 4096;

void put16(std::vector<uint8_t>& out, uint16_t value, bool bigEndian) {
    out.push_back(static_cast<uint8_t>(bigEndian ? value >> 8 : value & 0xFF));
    out.push_back(static_cast<uint8_t>(bigEndian ? value & 0xFF : value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value, bool bigEndian) {
    put16(out, static_cast<uint16_t>(bigEndian ? value >> 16 : value & 0xFFFF), bigEndian);
    put16(out, static_cast<uint16_t>(bigEndian ? value & 0xFFFF : value >> 16), bigEndian);
}

void element(std::vector<uint8_t>& out, uint16_t group, uint16_t number, const char* vr, const std::string& value,
             bool bigEndian) {
    put16(out, group, bigEndian);
    put16(out, number, bigEndian);
    out.push_back(static_cast<uint8_t>(vr[0]));
    out.push_back(static_cast<uint8_t>(vr[1]));
    put16(out, static_cast<uint16_t>(value.size()), bigEndian);
    out.insert(out.end(), value.begin(), value.end());
}

std::string us(uint16_t value, bool bigEndian) {
    std::vector<uint8_t> bytes;
    put16(bytes, value, bigEndian);
    return std::string(bytes.begin(), bytes.end());
}

// A Part 10 file with one 4096 x 4096 frame of 16-bit samples.
std::vector<uint8_t> makeFile(bool bigEndian, uint16_t bitsStored, uint16_t pixelRepresentation) {
    std::vector<uint8_t> out(132, 0);
    out[128] = 'D';
    out[129] = 'I';
    out[130] = 'C';
    out[131] = 'M';
    element(out, 0x0002, 0x0010, "UI", bigEndian ? "1.2.840.10008.1.2.2" : std::string("1.2.840.10008.1.2.1\0", 20),
            false);
    element(out, 0x0028, 0x0002, "US", us(1, bigEndian), bigEndian);
    element(out, 0x0028, 0x0004, "CS", "MONOCHROME2 ", bigEndian);
    element(out, 0x0028, 0x0010, "US", us(kSide, bigEndian), bigEndian);
    element(out, 0x0028, 0x0011, "US", us(kSide, bigEndian), bigEndian);
    element(out, 0x0028, 0x0100, "US", us(16, bigEndian), bigEndian);
    element(out, 0x0028, 0x0101, "US", us(bitsStored, bigEndian), bigEndian);
    element(out, 0x0028, 0x0103, "US", us(pixelRepresentation, bigEndian), bigEndian);
    element(out, 0x0028, 0x1052, "DS", "-1024 ", bigEndian);
    element(out, 0x0028, 0x1053, "DS", "0.5 ", bigEndian);
    put16(out, 0x7FE0, bigEndian);
    put16(out, 0x0010, bigEndian);
    out.insert(out.end(), {'O', 'W', 0, 0});
    put32(out, kSide * kSide * 2, bigEndian);
    uint32_t state = 12345;
    for (uint32_t i = 0; i < kSide * kSide; ++i) {
        state = state * 1664525u + 1013904223u;
        put16(out, static_cast<uint16_t>(state >> 16), bigEndian);
    }
    return out;
}

using Clock = std::chrono::steady_clock;

double seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    struct Case {
        const char* name;
        bool bigEndian;
        uint16_t bitsStored;
        uint16_t pixelRepresentation;
    };
    const Case cases[] = {{"16-bit LE unsigned, 16 stored", false, 16, 0},
                          {"16-bit LE signed, 12 stored  ", false, 12, 1},
                          {"16-bit BE signed, 16 stored  ", true, 16, 1}};
    const double pixels = double{kSide} * kSide;
    std::printf("extractFrame, %u x %u 16-bit grey, best of %d runs\n", kSide, kSide, runs);
    for (const Case& c : cases) {
        velmora::DicomFile file;
        if (!velmora::loadDicomBytes(makeFile(c.bigEndian, c.bitsStored, c.pixelRepresentation), file)) {
            std::fprintf(stderr, "pixel_bench: generated file not loaded\n");
            return 1;
        }
        velmora::ImageDescription description;
        if (!velmora::readImageDescription(file, description)) return 1;
        const velmora::FrameFragmentIndex index;
        velmora::FrameBuffer frame;
        const uint8_t* source = file.bytes.data() + description.pixelData->valueOffset;
        const size_t frameBytes = size_t{kSide} * kSide * 2;
        std::vector<uint8_t> copy(frameBytes);
        double bestExtract = 1e9;
        double bestCopy = 1e9;
        float checksum = 0.0f;
        for (int run = 0; run < runs; ++run) {
            auto start = Clock::now();
            if (!velmora::extractFrame(file, description, index, 0, frame)) return 1;
            bestExtract = std::min(bestExtract, seconds(start));
            checksum += frame.samples[static_cast<size_t>(run) * 1000];
            start = Clock::now();
            std::memcpy(copy.data(), source, frameBytes);
            bestCopy = std::min(bestCopy, seconds(start));
            checksum += static_cast<float>(copy[static_cast<size_t>(run) * 977]);
        }
        std::printf("  %s: extractFrame %.3f ns/pixel (%.2f ms), memcpy of the 16-bit frame %.3f ns/pixel (%.2f ms)"
                    "  [%g]\n",
                    c.name, bestExtract * 1e9 / pixels, bestExtract * 1e3, bestCopy * 1e9 / pixels, bestCopy * 1e3,
                    static_cast<double>(checksum));
    }
    return 0;
}
