#pragma once
// Test files on disk: multi-frame fixtures written to a temporary file for positioned reads.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dicom/text.h"
#include "tests/pixel/pixel_fixtures.h"

namespace velmora::test {

struct TempFile {
    std::filesystem::path path;
    explicit TempFile(const std::vector<uint8_t>& bytes) {
        static int counter = 0;
        path = std::filesystem::temp_directory_path() /
               ("velmora_single_frame_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()) + "_" + std::to_string(counter++) + ".dcm");
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::filesystem::remove(path); }
    std::u16string name() const { return fromUtf8(path.string()); }
};

// Frame k of a 3 x 4 16-bit image: values that differ in every frame and pixel.
inline std::string nativeFrames(int frames, bool bigEndian) {
    std::string pixels;
    for (int k = 0; k < frames; ++k) {
        for (int i = 0; i < 12; ++i) pixels += us(static_cast<uint16_t>(1000 * k + 7 * i), bigEndian);
    }
    return pixels;
}

// Encapsulated pixel data with frames of one or more fragments and, optionally, a Basic Offset
// Table giving each frame's first item.
inline std::vector<uint8_t> encapsulatedFrames(const std::vector<std::vector<std::string>>& frames, bool withTable,
                                               const char* syntax = "1.2.840.10008.1.2.4.70") {
    Image image;
    image.rows = 2;
    image.columns = 2;
    image.frames = static_cast<int>(frames.size());
    std::vector<std::string> fragments;
    for (const auto& frame : frames) fragments.insert(fragments.end(), frame.begin(), frame.end());
    std::vector<uint8_t> bytes = encapsulatedFile(image, fragments, syntax);
    if (!withTable) return bytes;
    // Replace the empty table item (the last 8 bytes before the first fragment) by a full one.
    std::string table;
    uint32_t offset = 0;
    for (const auto& frame : frames) {
        table += raw({static_cast<int>(offset & 0xFF), static_cast<int>((offset >> 8) & 0xFF),
                      static_cast<int>((offset >> 16) & 0xFF), static_cast<int>(offset >> 24)});
        for (const std::string& fragment : frame) offset += 8 + static_cast<uint32_t>((fragment.size() + 1) / 2 * 2);
    }
    uint64_t dataStart = bytes.size() - 8;
    for (const std::string& fragment : fragments) dataStart -= 8 + (fragment.size() + 1) / 2 * 2;
    const uint64_t tableItem = dataStart - 8;
    for (int i = 0; i < 4; ++i) bytes[tableItem + 4 + i] = static_cast<uint8_t>(table.size() >> (8 * i));
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(dataStart), table.begin(), table.end());
    return bytes;
}

}  // namespace velmora::test
