// The file-list fields: every field of a 512 x 512 CT file read from its head (the file in the
// system's cache after the first run), and of a 2 GB multi-frame file written sparse, which must
// cost the same; beside `dcmdump +P` asked for the same attributes (process start included).
// Usage: fields_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/dicom_fields.h"
#include "dicom/text.h"

namespace {

void put16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value & 0xFF));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void element(std::vector<uint8_t>& out, uint16_t group, uint16_t number, const char* vr, std::string value) {
    if (value.size() % 2 != 0) value.push_back(vr[0] == 'U' && vr[1] == 'I' ? '\0' : ' ');
    put16(out, group);
    put16(out, number);
    out.push_back(static_cast<uint8_t>(vr[0]));
    out.push_back(static_cast<uint8_t>(vr[1]));
    put16(out, static_cast<uint16_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

std::string us(uint16_t value) { return std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }

// A CT header with the attributes a scanner writes, then the pixel data header of `frames` frames.
std::vector<uint8_t> ctHead(int frames) {
    std::vector<uint8_t> out(128, 0);
    out.insert(out.end(), {'D', 'I', 'C', 'M'});
    element(out, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    element(out, 0x0008, 0x0005, "CS", "ISO_IR 100");
    element(out, 0x0008, 0x0008, "CS", "ORIGINAL\\PRIMARY\\AXIAL");
    element(out, 0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.2");
    element(out, 0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.8.498.1234567890.1.1");
    element(out, 0x0008, 0x0020, "DA", "20190305");
    element(out, 0x0008, 0x0030, "TM", "071502.123");
    element(out, 0x0008, 0x0050, "SH", "A123456");
    element(out, 0x0008, 0x0060, "CS", "CT");
    element(out, 0x0008, 0x0070, "LO", "Scanner Maker");
    element(out, 0x0008, 0x0080, "LO", "General Hospital");
    element(out, 0x0008, 0x1030, "LO", "CT THORAX");
    element(out, 0x0008, 0x103E, "LO", "Lung 1.0 mm");
    element(out, 0x0008, 0x1090, "LO", "Model 64");
    element(out, 0x0010, 0x0010, "PN", "Doe^John");
    element(out, 0x0010, 0x0020, "LO", "P0001");
    element(out, 0x0010, 0x0030, "DA", "19500101");
    element(out, 0x0010, 0x0040, "CS", "M");
    element(out, 0x0018, 0x0015, "CS", "CHEST");
    element(out, 0x0018, 0x0050, "DS", "1.0");
    element(out, 0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.8.498.1234567890.2");
    element(out, 0x0020, 0x000E, "UI", "1.2.826.0.1.3680043.8.498.1234567890.3");
    element(out, 0x0020, 0x0011, "IS", "3");
    element(out, 0x0020, 0x0013, "IS", "42");
    element(out, 0x0020, 0x1041, "DS", "-120.5");
    element(out, 0x0028, 0x0002, "US", us(1));
    element(out, 0x0028, 0x0004, "CS", "MONOCHROME2");
    if (frames > 1) element(out, 0x0028, 0x0008, "IS", std::to_string(frames));
    element(out, 0x0028, 0x0010, "US", us(512));
    element(out, 0x0028, 0x0011, "US", us(512));
    element(out, 0x0028, 0x0030, "DS", "0.7\\0.7");
    element(out, 0x0028, 0x0100, "US", us(16));
    element(out, 0x0028, 0x0101, "US", us(12));
    element(out, 0x0028, 0x1050, "DS", "40");
    element(out, 0x0028, 0x1051, "DS", "400");
    const uint64_t bytes = 512ull * 512 * 2 * static_cast<uint64_t>(frames);
    put16(out, 0x7FE0);
    put16(out, 0x0010);
    out.insert(out.end(), {'O', 'W', 0, 0});
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(bytes >> (8 * i)));
    return out;
}

std::string writeFile(const std::string& name, int frames) {
    const std::string path = (std::filesystem::temp_directory_path() / name).string();
    const std::vector<uint8_t> head = ctHead(frames);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(head.data()), static_cast<std::streamsize>(head.size()));
    }
    // Pixels as a hole (sparse) for the large file; written for the small one, as a scanner would.
    const uint64_t pixels = 512ull * 512 * 2 * static_cast<uint64_t>(frames);
    if (frames == 1) {
        std::ofstream out(path, std::ios::binary | std::ios::app);
        const std::string zeros(pixels, '\0');
        out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
    } else {
        std::filesystem::resize_file(path, head.size() + pixels);
    }
    return path;
}

double medianMicroseconds(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

double timeFields(const std::string& path, int runs) {
    std::vector<double> times;
    const std::u16string wide = velmora::fromUtf8(path);
    std::vector<velmora::FieldValue> values;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (!velmora::readFileFields(wide, values)) {
            std::fprintf(stderr, "fields of %s could not be read\n", path.c_str());
            std::exit(1);
        }
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return medianMicroseconds(times);
}

double timeDcmdump(const std::string& path, int runs) {
    const std::string command =
        "dcmdump -q +P 0010,0010 +P 0010,0020 +P 0010,0030 +P 0010,0040 +P 0008,0020 +P 0008,0030 "
        "+P 0008,1030 +P 0008,0050 +P 0008,0060 +P 0020,0011 +P 0008,103e +P 0020,0013 +P 0018,0015 "
        "+P 0008,0080 +P 0008,0070 +P 0008,1090 +P 0028,0010 +P 0028,0011 +P 0028,0008 +P 0028,0101 "
        "+P 0028,0004 +P 0002,0010 +P 0008,0016 +P 0028,0030 +P 0018,0050 +P 0020,1041 +P 0028,1050 "
        "+P 0028,1051 +P 0020,000d +P 0020,000e +P 0008,0018 '" + path + "' >/dev/null 2>&1";
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) return -1.0;
        times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    return medianMicroseconds(times);
}

}  // namespace

int main(int argc, char** argv) {
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 2000;
    const std::string small = writeFile("velmora_fields_ct.dcm", 1);
    const std::string large = writeFile("velmora_fields_2gb.dcm", 4000);
    timeFields(small, 10);  // into the system's cache
    std::printf("all %zu fields, median of %d runs:\n", velmora::fieldCount(), runs);
    std::printf("  512 x 512 CT (%ju bytes)      %8.1f us\n", static_cast<uintmax_t>(std::filesystem::file_size(small)),
                timeFields(small, runs));
    std::printf("  4000 frames (%ju bytes)  %8.1f us\n", static_cast<uintmax_t>(std::filesystem::file_size(large)),
                timeFields(large, runs));
    const int dumps = std::max(5, runs / 100);
    std::printf("dcmdump +P for the same attributes (whole process), median of %d runs:\n", dumps);
    std::printf("  512 x 512 CT                  %8.1f us\n", timeDcmdump(small, dumps));
    std::printf("  4000 frames (median of 3)     %8.1f us\n", timeDcmdump(large, 3));
    std::filesystem::remove(small);
    std::filesystem::remove(large);
    return 0;
}
