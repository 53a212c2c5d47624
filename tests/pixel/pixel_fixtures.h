#pragma once
// Small image files built in memory for the pixel tests.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "dicom/file_reader.h"
#include "dicom/value_readers.h"
#include "pixel/image/image_description.h"
#include "tests/support/dicom_builder.h"

namespace velmora::test {

inline constexpr const char* kExplicitLittle = "1.2.840.10008.1.2.1";
inline constexpr const char* kExplicitBig = "1.2.840.10008.1.2.2";
inline constexpr const char* kImplicitLittle = "1.2.840.10008.1.2";
inline constexpr const char* kJpegBaseline = "1.2.840.10008.1.2.4.50";
inline constexpr const char* kRle = "1.2.840.10008.1.2.5";

// One attribute of the image: tag, VR, value bytes (already in the file's byte order).
struct Attribute {
    uint16_t group;
    uint16_t element;
    const char* vr;
    std::string value;
};

inline std::string us(uint16_t v, bool bigEndian = false) {
    Bytes b;
    b.bigEndian = bigEndian;
    b.u16(v);
    return std::string(b.data.begin(), b.data.end());
}

inline std::string raw(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes) s.push_back(static_cast<char>(b));
    return s;
}

inline std::string text(std::string v) {
    if (v.size() % 2 != 0) v.push_back(' ');
    return v;
}

inline std::string bytesOf(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// The common image attributes, in tag order, for explicit VR files.
struct Image {
    int rows = 2;
    int columns = 2;
    int samplesPerPixel = 1;
    int bitsAllocated = 16;
    int bitsStored = 16;
    int pixelRepresentation = 0;
    int planarConfiguration = 0;
    int frames = 0;  // 0: no Number of Frames element
    std::string photometric = "MONOCHROME2";
    std::string slope;      // empty: absent
    std::string intercept;  // empty: absent
    std::vector<Attribute> extra;  // further (0028,xxxx) elements, in tag order after the image pixel ones
    uint16_t pixelDataElement = 0x0010;  // 0x0008: Float Pixel Data (OF), 0x0009: Double Float (OD)
};

// A Part 10 file: meta group with the transfer syntax, the image attributes, native Pixel Data.
inline std::vector<uint8_t> imageFile(const Image& image, const std::string& pixels,
                                      const char* syntax = kExplicitLittle) {
    Bytes b = part10(syntax);
    const bool big = std::string(syntax) == kExplicitBig;
    const bool implicit = std::string(syntax) == kImplicitLittle;
    b.bigEndian = big;
    auto put = [&](uint16_t group, uint16_t element, const char* vr, const std::string& value) {
        if (implicit) {
            b.implicitElement(group, element, value);
        } else {
            b.explicitElement(group, element, vr, value);
        }
    };
    auto u = [&](int v) { return us(static_cast<uint16_t>(v), big); };
    put(0x0028, 0x0002, "US", u(image.samplesPerPixel));
    put(0x0028, 0x0004, "CS", text(image.photometric));
    if (image.samplesPerPixel != 1) put(0x0028, 0x0006, "US", u(image.planarConfiguration));
    if (image.frames != 0) put(0x0028, 0x0008, "IS", text(std::to_string(image.frames)));
    put(0x0028, 0x0010, "US", u(image.rows));
    put(0x0028, 0x0011, "US", u(image.columns));
    put(0x0028, 0x0100, "US", u(image.bitsAllocated));
    put(0x0028, 0x0101, "US", u(image.bitsStored));
    put(0x0028, 0x0103, "US", u(image.pixelRepresentation));
    if (!image.intercept.empty()) put(0x0028, 0x1052, "DS", text(image.intercept));
    if (!image.slope.empty()) put(0x0028, 0x1053, "DS", text(image.slope));
    for (const Attribute& a : image.extra) put(a.group, a.element, a.vr, a.value);
    const char* pixelVr = image.pixelDataElement == 0x0008   ? "OF"
                          : image.pixelDataElement == 0x0009 ? "OD"
                          : image.bitsAllocated > 8          ? "OW"
                                                             : "OB";
    put(0x7FE0, image.pixelDataElement, pixelVr, pixels);
    return b.data;
}

// Encapsulated Pixel Data: an empty Basic Offset Table, then the given fragments.
inline std::vector<uint8_t> encapsulatedFile(const Image& image, const std::vector<std::string>& fragments,
                                             const char* syntax) {
    Bytes b = part10(syntax);
    auto u = [](int v) { return us(static_cast<uint16_t>(v)); };
    b.explicitElement(0x0028, 0x0002, "US", u(image.samplesPerPixel));
    b.explicitElement(0x0028, 0x0004, "CS", text(image.photometric));
    if (image.frames != 0) b.explicitElement(0x0028, 0x0008, "IS", text(std::to_string(image.frames)));
    b.explicitElement(0x0028, 0x0010, "US", u(image.rows));
    b.explicitElement(0x0028, 0x0011, "US", u(image.columns));
    b.explicitElement(0x0028, 0x0100, "US", u(image.bitsAllocated));
    b.explicitElement(0x0028, 0x0101, "US", u(image.bitsStored));
    b.explicitElement(0x0028, 0x0103, "US", u(image.pixelRepresentation));
    if (!image.intercept.empty()) b.explicitElement(0x0028, 0x1052, "DS", text(image.intercept));
    if (!image.slope.empty()) b.explicitElement(0x0028, 0x1053, "DS", text(image.slope));
    b.explicitHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFFu);
    b.item(0);
    for (const std::string& fragment : fragments) {
        std::string padded = fragment;
        if (padded.size() % 2 != 0) padded.push_back('\0');
        b.item(static_cast<uint32_t>(padded.size())).raw(padded);
    }
    b.sequenceEnd();
    return b.data;
}

// A loaded file with its description (asserting both steps succeed).
struct Loaded {
    DicomFile file;
    ImageDescription description;
};

inline void load(std::vector<uint8_t> bytes, Loaded& loaded) {
    ASSERT_TRUE(loadDicomBytes(std::move(bytes), loaded.file));
    ASSERT_TRUE(readImageDescription(loaded.file, loaded.description));
}

}  // namespace velmora::test
