// Thumbnails at 96 x 96 and 256 x 256 of a 512 x 512 CT slice and of a 100-frame 512 x 512 file
// (52 MB: above the whole-read limit, so only its header and middle frame are read), beside the
// time of reading and parsing the file's header alone; and a 2 GB file of 4000 such frames, written
// sparse (only its header and first frame are on disk), which must cost no more than the 52 MB one.
// Usage: thumbnail_bench [runs] [FILE...]   (extra files, e.g. a JPEG 2000 radiograph, are timed too)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "dicom/file_reader.h"
#include "dicom/random_access_file.h"
#include "dicom/text.h"
#include "display/thumbnail.h"

namespace {

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void element(std::vector<uint8_t>& out, uint16_t group, uint16_t number, const char* vr, const std::string& value) {
    put16(out, group);
    put16(out, number);
    out.push_back(static_cast<uint8_t>(vr[0]));
    out.push_back(static_cast<uint8_t>(vr[1]));
    put16(out, static_cast<uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

std::string us(uint16_t value) {
    std::vector<uint8_t> bytes;
    put16(bytes, value);
    return std::string(bytes.begin(), bytes.end());
}

// A CT-like file of `frames` 512 x 512 signed 16-bit frames: a body disc and a ramp per frame;
// only the first `written` frames are made (the caller extends the file for the others).
std::vector<uint8_t> makeCt(int frames, int written) {
    constexpr int kSide = 512;
    std::vector<uint8_t> out(132, 0);
    out[128] = 'D';
    out[129] = 'I';
    out[130] = 'C';
    out[131] = 'M';
    element(out, 0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1\0", 20));
    element(out, 0x0008, 0x0060, "CS", "CT");
    element(out, 0x0028, 0x0002, "US", us(1));
    element(out, 0x0028, 0x0004, "CS", "MONOCHROME2 ");
    std::string count = std::to_string(frames);
    if (count.size() % 2 != 0) count += ' ';
    element(out, 0x0028, 0x0008, "IS", count);
    element(out, 0x0028, 0x0010, "US", us(kSide));
    element(out, 0x0028, 0x0011, "US", us(kSide));
    element(out, 0x0028, 0x0100, "US", us(16));
    element(out, 0x0028, 0x0101, "US", us(16));
    element(out, 0x0028, 0x0103, "US", us(1));
    element(out, 0x0028, 0x1052, "DS", "-1024 ");
    element(out, 0x0028, 0x1053, "DS", "1 ");
    const uint32_t length = static_cast<uint32_t>(frames) * kSide * kSide * 2;
    put16(out, 0x7FE0);
    put16(out, 0x0010);
    out.push_back('O');
    out.push_back('W');
    put16(out, 0);
    put16(out, static_cast<uint16_t>(length & 0xFFFF));
    put16(out, static_cast<uint16_t>(length >> 16));
    for (int f = 0; f < written; ++f) {
        for (int y = 0; y < kSide; ++y) {
            for (int x = 0; x < kSide; ++x) {
                const int dx = x - 256, dy = y - 256;
                const int value = dx * dx + dy * dy < 200 * 200 ? 1000 + (x + y + f) % 200 : 24;
                put16(out, static_cast<uint16_t>(value));
            }
        }
    }
    return out;
}

double millisecondsOf(int runs, auto&& operation) {
    double best = 1e30;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        operation();
        const std::chrono::duration<double, std::milli> spent = std::chrono::steady_clock::now() - start;
        best = std::min(best, spent.count());
    }
    return best;
}

// Opening the file and parsing its first 64 KB: what any look at the file costs at least.
double headerOnly(const std::u16string& path, int runs) {
    return millisecondsOf(runs, [&] {
        velmora::RandomAccessFile file;
        if (!velmora::openRandomAccessFile(path, file)) return;
        std::vector<uint8_t> head(static_cast<size_t>(std::min<uint64_t>(file.size, 65536)));
        if (!velmora::readFileRange(file, 0, head.size(), head.data())) return;
        velmora::DicomFile parsed;
        (void)velmora::loadDicomBytes(std::move(head), parsed);
    });
}

bool report(const char* name, const std::u16string& path, int runs) {
    bool all = true;
    std::printf("%-34s header alone %8.3f ms", name, headerOnly(path, runs));
    for (const int side : {96, 256}) {
        bool ok = true;
        const double ms = millisecondsOf(runs, [&] {
            velmora::PixelImage thumbnail;
            ok = velmora::renderThumbnail(path, velmora::kMiddleFrame, side, side, nullptr, thumbnail) && ok;
        });
        std::printf("   %dx%d %8.3f ms%s", side, side, ms, ok ? "" : " (FAILED)");
        all = all && ok;
    }
    std::printf("\n");
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::filesystem::path dir = std::filesystem::temp_directory_path();
    const std::filesystem::path slice = dir / "velmora_thumb_bench_ct.dcm";
    const std::filesystem::path stack = dir / "velmora_thumb_bench_100.dcm";
    const std::filesystem::path huge = dir / "velmora_thumb_bench_4000.dcm";
    constexpr uint64_t kFrameBytes = 512 * 512 * 2;
    for (const auto& [path, frames, written] : {std::tuple{slice, 1, 1}, std::tuple{stack, 100, 100}, std::tuple{huge, 4000, 1}}) {
        const std::vector<uint8_t> bytes = makeCt(frames, written);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        if (written < frames) {
            std::filesystem::resize_file(path, bytes.size() + (static_cast<uint64_t>(frames - written) * kFrameBytes));
        }
    }
    bool ok = report("CT 512 x 512", velmora::fromUtf8(slice.string()), runs);
    ok = report("100 frames of 512 x 512 (52 MB)", velmora::fromUtf8(stack.string()), runs) && ok;
    ok = report("4000 frames of 512 x 512 (2.1 GB)", velmora::fromUtf8(huge.string()), runs) && ok;
    for (int i = 2; i < argc; ++i) ok = report(argv[i], velmora::fromUtf8(argv[i]), runs) && ok;
    std::filesystem::remove(slice);
    std::filesystem::remove(stack);
    std::filesystem::remove(huge);
    return ok ? 0 : 1;
}
