// The modality stage of frame extraction: Modality LUT descriptor rules and their fallbacks,
// pixel padding, per-frame rescale, 1-bit and float frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <tuple>

#include "pixel/frame/frame_extraction.h"
#include "pixel/image/bit_unpacking.h"
#include "pixel/image/modality_transform.h"
#include "tests/pixel/pixel_fixtures.h"
#include "support/grey_frames.h"

namespace velmora::test {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A Modality LUT Sequence value of one item: LUT Descriptor (given VR), LUT Data (OW).
std::string lutSequence(const std::vector<uint16_t>& descriptor, const char* descriptorVr, const std::string& data,
                        bool bigEndian = false) {
    Bytes b;
    b.bigEndian = bigEndian;
    b.item(0xFFFFFFFF);
    std::string descriptorBytes;
    for (uint16_t v : descriptor) descriptorBytes += us(v, bigEndian);
    b.explicitElement(0x0028, 0x3002, descriptorVr, descriptorBytes);
    b.explicitElement(0x0028, 0x3006, "OW", data);
    b.itemEnd();
    return std::string(b.data.begin(), b.data.end());
}

std::string words(const std::vector<uint16_t>& values, bool bigEndian = false) {
    std::string s;
    for (uint16_t v : values) s += us(v, bigEndian);
    return s;
}

std::vector<uint16_t> ramp(size_t count, uint16_t step, uint16_t high = 0) {
    std::vector<uint16_t> values(count);
    for (size_t k = 0; k < count; ++k) values[k] = static_cast<uint16_t>(high | (k * step));
    return values;
}

std::vector<float> extract(const Image& image, const std::string& pixels, const char* syntax = kExplicitLittle) {
    Loaded loaded;
    load(imageFile(image, pixels, syntax), loaded);
    FrameBuffer frame;
    EXPECT_TRUE(extractFrame(loaded.file, loaded.description, {}, 0, frame));
    return greyFloats(frame);
}

void expectSamples(const std::vector<float>& got, const std::vector<float>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(got[i])) << "sample " << i << ": " << got[i];
        } else {
            EXPECT_EQ(got[i], expected[i]) << "sample " << i;
        }
    }
}

TEST(ModalityLut, DescriptorRulesAndFallbacks) {
    struct Case {
        const char* name;
        int pixelRepresentation;
        int bitsStored;
        std::string sequence;        // empty: none
        std::vector<uint16_t> stored;  // four samples, 16-bit cells
        std::vector<float> expected;   // rescale where the LUT is unsound: x 2 + 1
    };
    const std::vector<uint16_t> unsignedValues = {0, 5, 10, 20};
    const std::vector<uint16_t> signedValues = {0xFFFB, 0xFFFE, 0, 3};  // -5, -2, 0, 3
    const std::vector<Case> cases = {
        {"16-bit entries, below and beyond the table clamp to its ends", 0, 16,
         lutSequence({10, 3, 16}, "US", words(ramp(10, 100))), unsignedValues, {0, 200, 700, 900}},
        {"0 entries means 65536", 0, 16, lutSequence({0, 0, 16}, "US", words(ramp(65536, 1))), unsignedValues,
         {0, 5, 10, 20}},
        {"8-bit entries in words: the low byte", 0, 16, lutSequence({30, 0, 8}, "US", words(ramp(30, 3, 0xAB00))),
         unsignedValues, {0, 15, 30, 60}},
        {"8-bit entries packed a byte each", 0, 16, lutSequence({30, 0, 8}, "US", std::string(30, '\x07')),
         unsignedValues, {7, 7, 7, 7}},
        {"signed image, SS descriptor, first -2", 1, 16, lutSequence({8, 0xFFFE, 16}, "SS", words(ramp(8, 10))),
         signedValues, {0, 0, 20, 50}},
        {"signed image, US descriptor: first mapped value signed by Pixel Representation", 1, 16,
         lutSequence({8, 0xFFFE, 16}, "US", words(ramp(8, 10))), signedValues, {0, 0, 20, 50}},
        {"unsigned image, SS descriptor: the VR says signed", 0, 16,
         lutSequence({30, 0xFFFE, 16}, "SS", words(ramp(30, 1))), unsignedValues, {2, 7, 12, 22}},
        {"data one entry short: rescale", 0, 16, lutSequence({10, 0, 16}, "US", words(ramp(9, 1))), unsignedValues,
         {1, 11, 21, 41}},
        {"0 bits: rescale", 0, 16, lutSequence({10, 0, 0}, "US", words(ramp(10, 1))), unsignedValues,
         {1, 11, 21, 41}},
        {"17 bits: rescale", 0, 16, lutSequence({10, 0, 17}, "US", words(ramp(10, 1))), unsignedValues,
         {1, 11, 21, 41}},
        {"first mapped value beyond 12 stored bits: rescale", 0, 12,
         lutSequence({10, 5000, 16}, "US", words(ramp(10, 1))), unsignedValues, {1, 11, 21, 41}},
        {"table ends below every signed stored value: rescale", 1, 4,
         lutSequence({4, 0xFFF0, 16}, "SS", words(ramp(4, 1))), {0, 1, 2, 3}, {1, 3, 5, 7}},
        {"descriptor of two values: rescale", 0, 16,
         [] {
             Bytes b;
             b.item(0xFFFFFFFF).explicitElement(0x0028, 0x3002, "US", words({10, 0}));
             b.explicitElement(0x0028, 0x3006, "OW", words(ramp(10, 1))).itemEnd();
             return std::string(b.data.begin(), b.data.end());
         }(),
         unsignedValues, {1, 11, 21, 41}},
        {"no LUT data: rescale", 0, 16,
         [] {
             Bytes b;
             b.item(0xFFFFFFFF).explicitElement(0x0028, 0x3002, "US", words({10, 0, 16})).itemEnd();
             return std::string(b.data.begin(), b.data.end());
         }(),
         unsignedValues, {1, 11, 21, 41}},
        {"empty sequence: rescale", 0, 16, "", unsignedValues, {1, 11, 21, 41}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        image.pixelRepresentation = c.pixelRepresentation;
        image.bitsStored = c.bitsStored;
        image.slope = "2";
        image.intercept = "1";
        image.extra.push_back({0x0028, 0x3000, "SQ", c.sequence});
        expectSamples(extract(image, words(c.stored)), c.expected);
    }
}

TEST(ModalityLut, ImplicitAndBigEndian) {
    Image image;
    image.pixelRepresentation = 1;
    const std::vector<uint16_t> stored = {0xFFFB, 0xFFFE, 0, 3};
    // Implicit VR: the descriptor's VR comes from the dictionary (US); Pixel Representation decides.
    Bytes item;
    item.item(0xFFFFFFFF).implicitElement(0x0028, 0x3002, words({8, 0xFFFE, 16}));
    item.implicitElement(0x0028, 0x3006, words(ramp(8, 10))).itemEnd();
    image.extra = {{0x0028, 0x3000, "SQ", std::string(item.data.begin(), item.data.end())}};
    expectSamples(extract(image, words(stored), kImplicitLittle), {0, 0, 20, 50});
    image.extra = {{0x0028, 0x3000, "SQ", lutSequence({8, 0xFFFE, 16}, "SS", words(ramp(8, 10), true), true)}};
    expectSamples(extract(image, words(stored, true), kExplicitBig), {0, 0, 20, 50});
}

TEST(PixelPadding, ValueAndRangeOnStoredValues) {
    struct Case {
        const char* name;
        int pixelRepresentation;
        std::vector<Attribute> padding;
        std::vector<uint16_t> stored;
        std::vector<float> expected;  // rescale x 1 - 1024
    };
    const std::vector<Case> cases = {
        {"signed value, SS", 1, {{0x0028, 0x0120, "SS", us(0xF830)}}, {0xF830, 0xF831, 0, 0xF830},
         {kNaN, -3023, -1024, kNaN}},
        {"signed image, US-coded value: signed by Pixel Representation", 1, {{0x0028, 0x0120, "US", us(0xF830)}},
         {0xF830, 0xF831, 0, 0xF830}, {kNaN, -3023, -1024, kNaN}},
        {"unsigned value", 0, {{0x0028, 0x0120, "US", us(0)}}, {0, 1, 2, 0}, {kNaN, -1023, -1022, kNaN}},
        {"range, limit above", 0, {{0x0028, 0x0120, "US", us(5)}, {0x0028, 0x0121, "US", us(7)}}, {4, 5, 7, 8},
         {-1020, kNaN, kNaN, -1016}},
        {"range, limit below", 1, {{0x0028, 0x0120, "SS", us(0xFFFF)}, {0x0028, 0x0121, "SS", us(0xFFFD)}},
         {0xFFFC, 0xFFFD, 0xFFFF, 0}, {-1028, kNaN, kNaN, -1024}},
        {"limit without value: nothing", 0, {{0x0028, 0x0121, "US", us(7)}}, {4, 5, 7, 8}, {-1020, -1019, -1017, -1016}},
        {"value of one byte: nothing", 0, {{0x0028, 0x0120, "US", std::string(1, '\0')}}, {0, 1, 2, 3},
         {-1024, -1023, -1022, -1021}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Image image;
        image.pixelRepresentation = c.pixelRepresentation;
        image.slope = "1";
        image.intercept = "-1024";
        image.extra = c.padding;
        expectSamples(extract(image, words(c.stored)), c.expected);
    }
    // Large frames go through the lookup table: the same marking.
    Image image;
    image.rows = 300;
    image.columns = 300;
    image.extra = {{0x0028, 0x0120, "US", us(9)}};
    std::vector<uint16_t> stored(90000);
    for (size_t k = 0; k < stored.size(); ++k) stored[k] = static_cast<uint16_t>(k % 17);
    const std::vector<float> samples = extract(image, words(stored));
    ASSERT_EQ(samples.size(), stored.size());
    for (size_t k = 0; k < stored.size(); ++k) {
        if (stored[k] == 9) {
            ASSERT_TRUE(std::isnan(samples[k])) << k;
        } else {
            ASSERT_EQ(samples[k], stored[k]) << k;
        }
    }
    // Palette colour is not grey: no padding there.
    Image palette;
    palette.photometric = "PALETTE COLOR";
    palette.extra = {{0x0028, 0x0120, "US", us(0)}};
    Loaded loaded;
    load(imageFile(palette, words({0, 1, 2, 3})), loaded);
    EXPECT_FALSE(loaded.description.hasPixelPadding);
}

// PS3.5 8.1.1: bit k of the data is sample k; a frame may start anywhere in a byte.
TEST(UnpackBits, EveryStartAndLengthMatchesTheBitDefinition) {
    std::mt19937 random(18);
    std::vector<uint8_t> data(300);
    for (uint8_t& b : data) b = static_cast<uint8_t>(random());
    const float values[2] = {-3.0f, 4.5f};
    for (uint64_t first : {0u, 1u, 3u, 7u, 8u, 13u}) {
        for (uint64_t count : {0u, 1u, 5u, 8u, 9u, 63u, 64u, 517u, 600u, 2000u}) {
            SCOPED_TRACE(testing::Message() << "first " << first << " count " << count);
            ASSERT_LE(first / 8 + packedByteSpan(first, count), data.size());
            // The span alone is readable: a copy of exactly those bytes.
            std::vector<uint8_t> span(data.begin() + static_cast<std::ptrdiff_t>(first / 8),
                                      data.begin() + static_cast<std::ptrdiff_t>(first / 8 + packedByteSpan(first, count)));
            std::vector<float> out(count + 1, 99.0f);
            unpackBits(span.data(), first % 8, count, values, out.data());
            for (uint64_t k = 0; k < count; ++k) {
                const uint64_t bit = first + k;
                ASSERT_EQ(out[k], values[(data[bit / 8] >> (bit % 8)) & 1]) << k;
            }
            EXPECT_EQ(out[count], 99.0f);
        }
    }
}

TEST(ExtractFrame, OneBitFramesAndRescale) {
    // 3 x 3 frames of 9 bits: frame 1 starts at bit 9, frame 2 at bit 18.
    Image image;
    image.rows = 3;
    image.columns = 3;
    image.bitsAllocated = 1;
    image.bitsStored = 1;
    image.frames = 3;
    const std::string pixels = raw({0b10100101, 0b11000110, 0b00111001, 0b00001010});
    Loaded loaded;
    load(imageFile(image, pixels), loaded);
    EXPECT_EQ(loaded.description.bitsAllocated, 1);
    EXPECT_EQ(availableFrameCount(loaded.description, {}), 3);
    const std::vector<std::vector<float>> expected = {
        {1, 0, 1, 0, 0, 1, 0, 1, 0}, {1, 1, 0, 0, 0, 1, 1, 1, 0}, {0, 1, 1, 1, 0, 0, 0, 1, 0}};
    for (int32_t k = 0; k < 3; ++k) {
        FrameBuffer frame;
        ASSERT_TRUE(extractFrame(loaded.file, loaded.description, {}, k, frame)) << k;
        EXPECT_EQ(greyFloats(frame), expected[static_cast<size_t>(k)]) << k;
    }
    FrameBuffer frame;
    EXPECT_FALSE(extractFrame(loaded.file, loaded.description, {}, 3, frame));
    // A rescale, should a 1-bit image carry one, applies to 0 and 1 as to any stored value.
    image.frames = 0;
    image.slope = "10";
    image.intercept = "-5";
    expectSamples(extract(image, raw({0b00000110, 0})), {-5, 5, 5, -5, -5, -5, -5, -5, -5});
}

TEST(ExtractFrame, FloatPixelDataAsItIs) {
    auto floatFile = [](uint16_t element, const char* vr, const std::string& values, const char* syntax) {
        Bytes b = part10(syntax);
        const bool big = std::string(syntax) == kExplicitBig;
        b.bigEndian = big;
        b.explicitElement(0x0028, 0x0002, "US", us(1, big));
        b.explicitElement(0x0028, 0x0004, "CS", text("MONOCHROME2"));
        b.explicitElement(0x0028, 0x0010, "US", us(1, big));
        b.explicitElement(0x0028, 0x0011, "US", us(4, big));
        b.explicitElement(0x0028, 0x0100, "US", us(element == 0x0008 ? 32 : 64, big));
        b.explicitElement(0x0028, 0x1052, "DS", text("100"));
        b.explicitElement(0x0028, 0x1053, "DS", text("2"));
        b.explicitElement(0x0028, 0x0120, "US", us(0, big));
        b.explicitElement(0x7FE0, element, vr, values);
        return b.data;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<float> expected = {kNaN, inf, -1.5f, 0.0f};
    for (const char* syntax : {kExplicitLittle, kExplicitBig}) {
        const bool big = std::string(syntax) == kExplicitBig;
        SCOPED_TRACE(syntax);
        std::string f32;
        std::string f64;
        for (double v : {std::nan(""), 1e300, -1.5, 0.0}) {
            const float f = v > 3.4e38 ? inf : static_cast<float>(v);
            uint32_t bits32 = 0;
            std::memcpy(&bits32, &f, 4);
            uint64_t bits64 = 0;
            std::memcpy(&bits64, &v, 8);
            for (int i = 0; i < 4; ++i) f32.push_back(static_cast<char>(bits32 >> (big ? 24 - 8 * i : 8 * i)));
            for (int i = 0; i < 8; ++i) f64.push_back(static_cast<char>(bits64 >> (big ? 56 - 8 * i : 8 * i)));
        }
        for (const auto& [element, vr, values] :
             {std::tuple{uint16_t{0x0008}, "OF", f32}, std::tuple{uint16_t{0x0009}, "OD", f64}}) {
            Loaded loaded;
            load(floatFile(element, vr, values, syntax), loaded);
            EXPECT_NE(loaded.description.sampleFormat, SampleFormat::storedInteger);
            EXPECT_FALSE(loaded.description.hasPixelPadding);  // Pixel Padding Value is for stored integers
            FrameBuffer frame;
            ASSERT_TRUE(extractFrame(loaded.file, loaded.description, {}, 0, frame)) << element;
            expectSamples(greyFloats(frame), expected);
            EXPECT_FALSE(extractFrame(loaded.file, loaded.description, {}, 1, frame));
        }
    }
    // Float data one value short of a frame.
    Loaded loaded;
    load(floatFile(0x0008, "OF", std::string(12, '\0'), kExplicitLittle), loaded);
    FrameBuffer frame;
    EXPECT_FALSE(extractFrame(loaded.file, loaded.description, {}, 0, frame));
}

}  // namespace
}  // namespace velmora::test
