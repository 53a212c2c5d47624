// Parse + tag listing of a large generated Part 10 file (explicit VR little endian, about 100,000
// elements in nested sequences), beside DCMTK's dcmdump on the same file. Best of N runs each.
// Usage: parse_bench [--items N] [--runs N] [--velmora PATH-OF-CLI] [--keep FILE]
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dicom/file_reader.h"
#include "dicom/text.h"
#include "listing/tag_listing.h"

namespace {

using Buffer = std::vector<uint8_t>;

void put16(Buffer& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}
void put32(Buffer& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

bool longHeader(const char* vr) {
    static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "UN", "UC", "UR", "UT", "SV", "UV"};
    for (const char* l : kLong)
        if (std::strncmp(l, vr, 2) == 0) return true;
    return false;
}

void header(Buffer& out, uint16_t group, uint16_t element, const char* vr, uint32_t length) {
    put16(out, group);
    put16(out, element);
    out.push_back(static_cast<uint8_t>(vr[0]));
    out.push_back(static_cast<uint8_t>(vr[1]));
    if (longHeader(vr)) {
        put16(out, 0);
        put32(out, length);
    } else {
        put16(out, length);
    }
}

// Text values are padded to even length as PS3.5 7.1.1 requires (UI with NUL, others with space).
void text(Buffer& out, uint16_t group, uint16_t element, const char* vr, std::string value) {
    if (value.size() % 2 != 0) value.push_back(std::strncmp(vr, "UI", 2) == 0 ? '\0' : ' ');
    header(out, group, element, vr, static_cast<uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

void binary(Buffer& out, uint16_t group, uint16_t element, const char* vr, const Buffer& value) {
    header(out, group, element, vr, static_cast<uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

template <typename T>
Buffer values(std::initializer_list<T> list) {
    Buffer out;
    for (T v : list) {
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &v, sizeof(T));  // the machine is little endian, as the file is
        out.insert(out.end(), raw, raw + sizeof(T));
    }
    return out;
}

// Wraps elements as one defined-length item.
void definedItem(Buffer& out, const Buffer& elements) {
    put16(out, 0xFFFE);
    put16(out, 0xE000);
    put32(out, static_cast<uint32_t>(elements.size()));
    out.insert(out.end(), elements.begin(), elements.end());
}

void undefinedItem(Buffer& out, const Buffer& elements) {
    put16(out, 0xFFFE);
    put16(out, 0xE000);
    put32(out, 0xFFFFFFFF);
    out.insert(out.end(), elements.begin(), elements.end());
    put16(out, 0xFFFE);
    put16(out, 0xE00D);
    put32(out, 0);
}

void sequenceEnd(Buffer& out) {
    put16(out, 0xFFFE);
    put16(out, 0xE0DD);
    put32(out, 0);
}

// One item of the top-level sequence: 41 elements, two nested sequences.
Buffer contentItem(uint32_t i) {
    Buffer e;
    const std::string n = std::to_string(i);
    text(e, 0x0008, 0x0100, "SH", "C" + n);
    text(e, 0x0008, 0x0104, "LO", "Measurement of structure number " + n);
    text(e, 0x0010, 0x0010, "PN", "Doe^John^" + n);
    text(e, 0x0010, 0x1010, "AS", "042Y");
    text(e, 0x0018, 0x0050, "DS", "1.25\\" + n + ".5");
    text(e, 0x0020, 0x0013, "IS", n);
    binary(e, 0x0020, 0x9157, "UL", values<uint32_t>({i, i + 1, i + 2}));
    binary(e, 0x0028, 0x0010, "US", values<uint16_t>({512}));
    binary(e, 0x0028, 0x0106, "SS", values<int16_t>({-1024, 3071}));
    binary(e, 0x0018, 0x9219, "SL", values<int32_t>({-static_cast<int32_t>(i)}));
    binary(e, 0x0018, 0x9089, "FD", values<double>({0.1 * i, 1.0, -2.5}));
    binary(e, 0x0018, 0x9087, "FL", values<float>({0.5f, 1.5f}));
    binary(e, 0x0020, 0x5000, "AT", values<uint16_t>({0x0010, 0x0010, 0x0020, 0x000D}));
    text(e, 0x0008, 0x1155, "UI", "1.2.826.0.1.3680043.8.498." + n);
    text(e, 0x0008, 0x0020, "DA", "20240131");
    text(e, 0x0008, 0x0030, "TM", "101530.250");
    text(e, 0x0008, 0x002A, "DT", "20240131101530");
    text(e, 0x0040, 0xA010, "CS", "CONTAINS");
    text(e, 0x0008, 0x0054, "AE", "STORESCP");
    text(e, 0x0040, 0xA160, "UT", std::string(180, 'x') + "\r\nline two of item " + n);
    text(e, 0x0020, 0x4000, "LT", "Image comments for item " + n + "\twith a tab");
    text(e, 0x0032, 0x4000, "ST", "Study comments");
    binary(e, 0x0009, 0x0010, "LO", Buffer{'V', 'E', 'L', 'M', 'O', 'R', 'A', ' '});
    binary(e, 0x0009, 0x1001, "UN", Buffer(24, static_cast<uint8_t>(i)));
    binary(e, 0x0042, 0x0011, "OB", Buffer(40, 0xAB));
    binary(e, 0x5400, 0x1010, "OW", Buffer(64, 0x12));

    // Defined-length sequence with one defined-length item of five elements.
    Buffer code;
    text(code, 0x0008, 0x0100, "SH", "121071");
    text(code, 0x0008, 0x0102, "SH", "DCM");
    text(code, 0x0008, 0x0104, "LO", "Finding");
    text(code, 0x0008, 0x0105, "CS", "DCMR");
    text(code, 0x0008, 0x010F, "CS", "99");
    Buffer codeItem;
    definedItem(codeItem, code);
    binary(e, 0x0040, 0xA043, "SQ", codeItem);

    // Undefined-length sequence with two undefined-length items of five elements each.
    header(e, 0x0008, 0x1199, "SQ", 0xFFFFFFFF);
    for (uint32_t k = 0; k < 2; ++k) {
        Buffer ref;
        text(ref, 0x0008, 0x1150, "UI", "1.2.840.10008.5.1.4.1.1.2");
        text(ref, 0x0008, 0x1155, "UI", "1.2.826.0.1.3680043.8.498." + n + "." + std::to_string(k));
        binary(ref, 0x0008, 0x1160, "IS", Buffer{'1', ' '});
        text(ref, 0x0040, 0xA170, "CS", "SOURCE");
        binary(ref, 0x0028, 0x0008, "IS", Buffer{'4', ' '});
        undefinedItem(e, ref);
    }
    sequenceEnd(e);
    return e;
}

Buffer generate(uint32_t items, uint64_t& elementCount) {
    Buffer file(128, 0);
    file.insert(file.end(), {'D', 'I', 'C', 'M'});
    Buffer meta;
    binary(meta, 0x0002, 0x0001, "OB", Buffer{0x00, 0x01});
    text(meta, 0x0002, 0x0002, "UI", "1.2.840.10008.5.1.4.1.1.88.33");
    text(meta, 0x0002, 0x0003, "UI", "1.2.826.0.1.3680043.8.498.1");
    text(meta, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
    text(meta, 0x0002, 0x0012, "UI", "1.2.826.0.1.3680043.8.498.2");
    binary(file, 0x0002, 0x0000, "UL", values<uint32_t>({static_cast<uint32_t>(meta.size())}));
    file.insert(file.end(), meta.begin(), meta.end());

    text(file, 0x0008, 0x0005, "CS", "ISO_IR 100");
    text(file, 0x0008, 0x0016, "UI", "1.2.840.10008.5.1.4.1.1.88.33");
    text(file, 0x0008, 0x0018, "UI", "1.2.826.0.1.3680043.8.498.3");
    text(file, 0x0008, 0x0060, "CS", "SR");
    text(file, 0x0010, 0x0010, "PN", "M\xFCller^J\xF6rg");
    text(file, 0x0010, 0x0020, "LO", "PID-0001");
    text(file, 0x0020, 0x000D, "UI", "1.2.826.0.1.3680043.8.498.4");
    elementCount = 6 + 7 + 1;
    header(file, 0x0040, 0xA730, "SQ", 0xFFFFFFFF);
    for (uint32_t i = 0; i < items; ++i) {
        undefinedItem(file, contentItem(i));
        elementCount += 26 + 1 + 5 + 1 + 2 * 5;
    }
    sequenceEnd(file);
    return file;
}

double seconds(std::chrono::steady_clock::time_point a, std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Best wall time of a shell command over runs; negative when it fails.
double bestCommand(const std::string& command, int runs) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto start = std::chrono::steady_clock::now();
        if (std::system(command.c_str()) != 0) return -1.0;
        best = std::min(best, seconds(start, std::chrono::steady_clock::now()));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t items = 2400;
    int runs = 5;
    std::string cli;
    std::string keep;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--items") == 0) items = static_cast<uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
        else if (std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--velmora") == 0) cli = argv[i + 1];
        else if (std::strcmp(argv[i], "--keep") == 0) keep = argv[i + 1];
    }

    uint64_t elementCount = 0;
    const Buffer bytes = generate(items, elementCount);
    const std::filesystem::path path =
        keep.empty() ? std::filesystem::temp_directory_path() / "velmora_parse_bench.dcm" : std::filesystem::path(keep);
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    std::printf("parse_bench: %s, %zu bytes, %llu elements (%u items of the top-level sequence)\n",
                path.string().c_str(), bytes.size(), static_cast<unsigned long long>(elementCount), items);

    // In process: read + parse + listing, and the UTF-8 conversion the front end does.
    double bestLoad = 1e30, bestListing = 1e30, bestTotal = 1e30;
    size_t listingUnits = 0;
    const std::u16string widePath = velmora::fromUtf8(path.string());
    for (int r = 0; r < runs; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        velmora::DicomFile file;
        if (!velmora::loadDicomFile(widePath, file)) {
            std::fprintf(stderr, "parse_bench: the generated file did not load\n");
            return 1;
        }
        const auto t1 = std::chrono::steady_clock::now();
        const std::string listing = velmora::toUtf8(velmora::buildTagListing(file, widePath));
        const auto t2 = std::chrono::steady_clock::now();
        if (!file.warning.empty()) {
            std::fprintf(stderr, "parse_bench: unexpected warning %s\n", velmora::toUtf8(file.warning).c_str());
            return 1;
        }
        listingUnits = listing.size();
        bestLoad = std::min(bestLoad, seconds(t0, t1));
        bestListing = std::min(bestListing, seconds(t1, t2));
        bestTotal = std::min(bestTotal, seconds(t0, t2));
    }
    std::printf("  velmora in process: load %.1f ms + listing %.1f ms = %.1f ms (best of %d; listing %zu bytes UTF-8)\n",
                bestLoad * 1e3, bestListing * 1e3, bestTotal * 1e3, runs, listingUnits);

    const std::string quoted = "'" + path.string() + "'";
    double cliTime = -1.0;
    if (!cli.empty()) {
        cliTime = bestCommand("'" + cli + "' tags " + quoted + " > /dev/null", runs);
        std::printf("  velmora tags FILE > /dev/null: %.1f ms (best of %d)\n", cliTime * 1e3, runs);
    }
    const double dcmdump = bestCommand("dcmdump " + quoted + " > /dev/null 2>&1", runs);
    if (dcmdump < 0) {
        std::printf("  dcmdump not available or failed; no comparison\n");
    } else {
        std::printf("  dcmdump FILE > /dev/null:      %.1f ms (best of %d)\n", dcmdump * 1e3, runs);
        std::printf("  ratio in process / dcmdump: %.2f", bestTotal / dcmdump);
        if (cliTime >= 0) std::printf(", velmora tags / dcmdump: %.2f", cliTime / dcmdump);
        std::printf(" (target <= 0.5)\n");
    }
    if (keep.empty()) std::filesystem::remove(path);
    return 0;
}
