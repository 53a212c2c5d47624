// decodeJpegLs against CharLS: streams encoded by CharLS from generated images; lossless
// results must equal the source, near-lossless results what CharLS itself decodes from the same
// stream. Built only where CharLS is installed; CharLS is a test oracle here, nothing more.
#include <charls/charls.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pixel/codec/builtin_codecs.h"

namespace velmora::test {
namespace {

struct Case {
    int32_t bits = 8;
    int32_t components = 1;
    int32_t interleave = 0;
    int32_t near = 0;
    int32_t width = 37;
    int32_t height = 23;
    std::optional<charls::jpegls_pc_parameters> presets;
};

std::string describe(const Case& c) {
    std::string text = std::to_string(c.width) + "x" + std::to_string(c.height) + " bits " + std::to_string(c.bits) +
                       " components " + std::to_string(c.components) + " ilv " + std::to_string(c.interleave) +
                       " near " + std::to_string(c.near);
    if (c.presets) {
        const charls::jpegls_pc_parameters& p = *c.presets;
        text += " LSE " + std::to_string(p.maximum_sample_value) + "/" + std::to_string(p.threshold1) + "/" +
                std::to_string(p.threshold2) + "/" + std::to_string(p.threshold3) + "/" + std::to_string(p.reset_value);
    }
    return text;
}

// Pixel-interleaved samples with what real images hold: smooth ramps, flat patches (run mode),
// noisy stretches (escape codes) and sharp edges, each component a little different.
std::vector<uint16_t> makeImage(const Case& c, uint32_t seed, int32_t maxVal) {
    std::vector<uint16_t> samples(static_cast<size_t>(c.width) * c.height * c.components);
    uint32_t state = seed * 2654435761u + 12345u;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    size_t i = 0;
    for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
            for (int32_t k = 0; k < c.components; ++k, ++i) {
                int64_t v;
                const int32_t region = ((x / 11) + (y / 7) + k) % 4;
                if (region == 0) {
                    v = maxVal / 3;  // flat
                } else if (region == 1) {
                    v = (static_cast<int64_t>(x + 2 * y + 5 * k) * maxVal) / (c.width + 2 * c.height + 15);
                } else if (region == 2) {
                    v = static_cast<int64_t>(next() % (static_cast<uint32_t>(maxVal) + 1));
                } else {
                    v = maxVal / 2 + static_cast<int64_t>(next() % 9) - 4 + (x % 5 == 0 ? maxVal / 4 : 0);
                }
                if (v < 0) v = 0;
                if (v > maxVal) v = maxVal;
                samples[i] = static_cast<uint16_t>(v);
            }
        }
    }
    return samples;
}

// CharLS's buffer layout: planar for interleave mode 0, pixel-interleaved otherwise; one byte per
// sample up to 8 bits, else two (host order).
std::vector<uint8_t> toCharlsLayout(const Case& c, const std::vector<uint16_t>& samples) {
    const size_t pixels = static_cast<size_t>(c.width) * c.height;
    const size_t cell = c.bits <= 8 ? 1 : 2;
    std::vector<uint8_t> out(samples.size() * cell);
    for (size_t p = 0; p < pixels; ++p) {
        for (int32_t k = 0; k < c.components; ++k) {
            const uint16_t v = samples[p * c.components + k];
            const size_t index = c.interleave == 0 ? k * pixels + p : p * c.components + k;
            if (cell == 1) {
                out[index] = static_cast<uint8_t>(v);
            } else {
                out[2 * index] = static_cast<uint8_t>(v);
                out[2 * index + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
    }
    return out;
}

std::vector<uint16_t> fromCharlsLayout(const Case& c, const std::vector<uint8_t>& bytes) {
    const size_t pixels = static_cast<size_t>(c.width) * c.height;
    const size_t cell = c.bits <= 8 ? 1 : 2;
    std::vector<uint16_t> samples(pixels * c.components);
    for (size_t p = 0; p < pixels; ++p) {
        for (int32_t k = 0; k < c.components; ++k) {
            const size_t index = c.interleave == 0 ? k * pixels + p : p * c.components + k;
            samples[p * c.components + k] =
                cell == 1 ? bytes[index] : static_cast<uint16_t>(bytes[2 * index] | bytes[2 * index + 1] << 8);
        }
    }
    return samples;
}

std::vector<uint8_t> encodeCharls(const Case& c, const std::vector<uint16_t>& samples) {
    charls::jpegls_encoder encoder;
    encoder.frame_info({static_cast<uint32_t>(c.width), static_cast<uint32_t>(c.height), c.bits, c.components})
        .interleave_mode(static_cast<charls::interleave_mode>(c.interleave))
        .near_lossless(c.near);
    if (c.presets) encoder.preset_coding_parameters(*c.presets);
    std::vector<uint8_t> stream(encoder.estimated_destination_size());
    encoder.destination(stream);
    const std::vector<uint8_t> source = toCharlsLayout(c, samples);
    stream.resize(encoder.encode(source));
    return stream;
}

std::vector<uint16_t> decodeCharls(const Case& c, const std::vector<uint8_t>& stream) {
    std::vector<uint8_t> bytes;
    charls::jpegls_decoder::decode(stream, bytes);
    return fromCharlsLayout(c, bytes);
}

// Our decode with bitsAllocated 8 up to 8 bits, else 16; false when decodeJpegLs fails.
bool decodeOurs(const Case& c, const std::vector<uint8_t>& stream, std::vector<uint16_t>& samples) {
    const int32_t bitsAllocated = c.bits <= 8 ? 8 : 16;
    std::vector<uint8_t> bytes;
    if (!decodeJpegLs(stream.data(), stream.size(), bitsAllocated, c.height, c.width, c.components, bytes)) return false;
    const size_t count = static_cast<size_t>(c.width) * c.height * c.components;
    if (bytes.size() != count * static_cast<size_t>(bitsAllocated / 8)) return false;
    samples.resize(count);
    for (size_t i = 0; i < count; ++i) {
        samples[i] = bitsAllocated == 8 ? bytes[i] : static_cast<uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
    return true;
}

int32_t maxValOf(const Case& c) {
    if (c.presets && c.presets->maximum_sample_value != 0) return c.presets->maximum_sample_value;
    return (1 << c.bits) - 1;
}

size_t firstDifference(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (a[i] != b[i]) return i;
    }
    return a.size() == b.size() ? a.size() : std::min(a.size(), b.size());
}

// Encodes with CharLS, decodes with both, compares with the source (lossless) and with CharLS.
void checkCase(const Case& c, uint32_t seed) {
    SCOPED_TRACE(describe(c));
    const std::vector<uint16_t> source = makeImage(c, seed, maxValOf(c));
    std::vector<uint8_t> stream;
    std::vector<uint16_t> reference;
    try {
        stream = encodeCharls(c, source);
        reference = decodeCharls(c, stream);
    } catch (const charls::jpegls_error& error) {
        ADD_FAILURE() << "CharLS: " << error.what();
        return;
    }
    std::vector<uint16_t> ours;
    ASSERT_TRUE(decodeOurs(c, stream, ours));
    if (c.near == 0) {
        ASSERT_EQ(reference, source) << "CharLS itself does not round-trip";
        EXPECT_EQ(firstDifference(ours, source), source.size()) << "lossless result differs from the source";
    }
    EXPECT_EQ(firstDifference(ours, reference), reference.size()) << "differs from CharLS's decode";
}

TEST(JpegLsCharls, EveryBitDepthLossless) {
    for (int32_t bits = 2; bits <= 16; ++bits) {
        checkCase({bits, 1, 0, 0, 37, 23, {}}, static_cast<uint32_t>(bits));
        checkCase({bits, 3, 2, 0, 19, 11, {}}, static_cast<uint32_t>(bits) + 100);
    }
}

TEST(JpegLsCharls, ComponentsAndInterleaveModes) {
    for (int32_t bits : {2, 5, 8, 12, 16}) {
        for (int32_t components = 1; components <= 4; ++components) {
            for (int32_t interleave = 0; interleave <= 2; ++interleave) {
                if (components == 1 && interleave != 0) continue;  // CharLS writes mode 0 for one component
                if (components == 2 && interleave != 0) continue;  // CharLS cannot decode these itself
                Case c{bits, components, interleave, 0, 29, 17, {}};
                if (components == 4 && interleave != 0) continue;  // see FourComponentsInterleavedFail
                checkCase(c, static_cast<uint32_t>(bits * 10 + components * 3 + interleave));
            }
        }
    }
}

TEST(JpegLsCharls, NearLossless) {
    for (int32_t bits : {2, 4, 8, 10, 12, 16}) {
        for (int32_t near = 1; near <= 3; ++near) {
            if (near > ((1 << bits) - 1) / 2) continue;  // NEAR is at most MAXVAL / 2
            for (int32_t interleave = 0; interleave <= 2; ++interleave) {
                checkCase({bits, interleave == 0 ? 1 : 3, interleave, near, 33, 21, {}},
                          static_cast<uint32_t>(bits * 7 + near * 3 + interleave));
            }
            checkCase({bits, 3, 0, near, 16, 9, {}}, static_cast<uint32_t>(bits + near));
        }
    }
}

TEST(JpegLsCharls, PresetParametersThroughLse) {
    const std::vector<Case> cases = {
        {8, 1, 0, 0, 40, 30, charls::jpegls_pc_parameters{0, 5, 10, 30, 32}},
        {8, 3, 2, 0, 40, 30, charls::jpegls_pc_parameters{0, 4, 9, 25, 0}},  // CharLS 2.4.1 crashes on
        {8, 3, 1, 0, 40, 30, charls::jpegls_pc_parameters{0, 4, 9, 25, 16}}, // mode 2 with RESET != 64
        {8, 1, 0, 0, 40, 30, charls::jpegls_pc_parameters{0, 5, 0, 0, 0}},    // T1 only
        {8, 1, 0, 0, 40, 30, charls::jpegls_pc_parameters{0, 0, 0, 0, 200}},  // RESET only
        {8, 1, 0, 2, 40, 30, charls::jpegls_pc_parameters{0, 12, 20, 40, 16}},
        {12, 1, 0, 0, 50, 20, charls::jpegls_pc_parameters{0, 30, 100, 400, 255}},
        {12, 3, 1, 1, 50, 20, charls::jpegls_pc_parameters{0, 20, 0, 300, 3}},
        {12, 3, 2, 2, 50, 20, charls::jpegls_pc_parameters{0, 20, 80, 0, 0}},
        {16, 1, 0, 0, 30, 30, charls::jpegls_pc_parameters{0, 0, 0, 0, 4000}},
        {10, 1, 0, 0, 40, 30, charls::jpegls_pc_parameters{1023, 0, 0, 0, 0}},  // MAXVAL 2^P - 1 given
        {16, 3, 1, 1, 30, 30, charls::jpegls_pc_parameters{65535, 0, 0, 0, 0}},
    };
    for (size_t i = 0; i < cases.size(); ++i) checkCase(cases[i], static_cast<uint32_t>(i));
}

// An LSE MAXVAL below 2^P - 1 sets RANGE, qbpp and the limits of every sample (ISO/IEC 14495-1,
// A.2.1). CharLS 2.4 writes the LSE but codes with 2^P - 1 regardless, so its streams mean
// something else than CharLS decodes from them; what stays checkable is a clean decode within
// MAXVAL.
TEST(JpegLsCharls, LowerMaxValFromLseBoundsTheSamples) {
    const std::vector<Case> cases = {
        {10, 1, 0, 0, 40, 30, charls::jpegls_pc_parameters{1000, 0, 0, 0, 0}},
        {8, 3, 2, 3, 40, 30, charls::jpegls_pc_parameters{200, 0, 0, 0, 0}},
        {16, 1, 0, 1, 30, 30, charls::jpegls_pc_parameters{40000, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(describe(c));
        const std::vector<uint8_t> stream = encodeCharls(c, makeImage(c, 3, maxValOf(c)));
        std::vector<uint16_t> ours;
        ASSERT_TRUE(decodeOurs(c, stream, ours));
        for (uint16_t v : ours) ASSERT_LE(v, maxValOf(c));
    }
}

TEST(JpegLsCharls, OddSizes) {
    const int32_t sizes[][2] = {{1, 1}, {1, 17}, {17, 1}, {2, 3}, {3, 2}, {255, 3}, {129, 67}, {7, 300}};
    for (const auto& size : sizes) {
        for (int32_t interleave = 0; interleave <= 2; ++interleave) {
            checkCase({8, 3, interleave, 0, size[0], size[1], {}}, static_cast<uint32_t>(size[0] + size[1]));
            checkCase({12, 3, interleave, 2, size[0], size[1], {}}, static_cast<uint32_t>(size[0] * size[1]));
        }
        checkCase({16, 1, 0, 0, size[0], size[1], {}}, 7);
    }
}

TEST(JpegLsCharls, FlatImagesDecodeInRunMode) {
    for (int32_t interleave = 0; interleave <= 2; ++interleave) {
        Case c{8, 3, interleave, 0, 300, 5, {}};
        const std::vector<uint16_t> source(static_cast<size_t>(c.width) * c.height * c.components, 77);
        const std::vector<uint8_t> stream = encodeCharls(c, source);
        std::vector<uint16_t> ours;
        ASSERT_TRUE(decodeOurs(c, stream, ours));
        EXPECT_EQ(ours, source);
    }
}

// ---- Streams altered after CharLS wrote them -------------------------------------------------

size_t findScanData(const std::vector<uint8_t>& stream, size_t from = 0) {
    for (size_t i = from; i + 3 < stream.size(); ++i) {
        if (stream[i] == 0xFF && stream[i + 1] == 0xDA) return i + 2 + (stream[i + 2] << 8 | stream[i + 3]);
    }
    return stream.size();
}

TEST(JpegLsCharls, FourComponentsInterleavedFail) {
    for (int32_t interleave = 1; interleave <= 2; ++interleave) {
        Case c{8, 4, interleave, 0, 12, 10, {}};
        std::vector<uint8_t> stream;
        try {
            stream = encodeCharls(c, makeImage(c, 3, 255));
        } catch (const charls::jpegls_error&) {
            continue;  // CharLS may refuse to write it; the hand-made header test covers it then
        }
        std::vector<uint16_t> ours;
        EXPECT_FALSE(decodeOurs(c, stream, ours)) << "interleave " << interleave;
    }
}

TEST(JpegLsCharls, MismatchedAttributesFail) {
    Case c{12, 3, 1, 0, 20, 10, {}};
    const std::vector<uint8_t> stream = encodeCharls(c, makeImage(c, 9, 4095));
    std::vector<uint8_t> bytes;
    EXPECT_FALSE(decodeJpegLs(stream.data(), stream.size(), 16, 11, 20, 3, bytes));
    EXPECT_FALSE(decodeJpegLs(stream.data(), stream.size(), 16, 10, 21, 3, bytes));
    EXPECT_FALSE(decodeJpegLs(stream.data(), stream.size(), 16, 10, 20, 1, bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_TRUE(decodeJpegLs(stream.data(), stream.size(), 16, 10, 20, 3, bytes));
}

TEST(JpegLsCharls, TruncatedScanDecodesFromZeroBits) {
    Case c{8, 3, 2, 0, 64, 64, {}};
    const std::vector<uint16_t> source = makeImage(c, 5, 255);
    std::vector<uint8_t> stream = encodeCharls(c, source);
    const size_t data = findScanData(stream);
    stream.resize(data + (stream.size() - data) / 2);
    std::vector<uint16_t> ours;
    ASSERT_TRUE(decodeOurs(c, stream, ours));
    // The first line came from real data.
    for (size_t i = 0; i < static_cast<size_t>(c.width * c.components); ++i) ASSERT_EQ(ours[i], source[i]) << i;

    // Mode 0: the first scan ends early and the next SOS is gone, so the frame is incomplete.
    Case planar{8, 3, 0, 0, 64, 64, {}};
    std::vector<uint8_t> planarStream = encodeCharls(planar, source);
    planarStream.resize(findScanData(planarStream) + 40);
    EXPECT_FALSE(decodeOurs(planar, planarStream, ours));
}

TEST(JpegLsCharls, RestartMarkerEndsTheScanData) {
    Case c{8, 1, 0, 0, 64, 40, {}};
    const std::vector<uint16_t> source = makeImage(c, 11, 255);
    std::vector<uint8_t> stream = encodeCharls(c, source);
    const size_t data = findScanData(stream);
    size_t cut = data + (stream.size() - data) / 2;
    while (stream[cut - 1] == 0xFF) ++cut;  // not between FF and its stuffed byte
    std::vector<uint8_t> restarted(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    restarted.insert(restarted.end(), {0xFF, 0xD0});
    restarted.insert(restarted.end(), stream.begin() + static_cast<std::ptrdiff_t>(cut), stream.end());
    std::vector<uint8_t> truncated(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut));
    std::vector<uint16_t> afterMarker;
    std::vector<uint16_t> afterEnd;
    ASSERT_TRUE(decodeOurs(c, restarted, afterMarker));
    ASSERT_TRUE(decodeOurs(c, truncated, afterEnd));
    EXPECT_EQ(afterMarker, afterEnd);  // the marker ends the data just as the end of the buffer does
    EXPECT_TRUE(std::equal(source.begin(), source.begin() + c.width, afterMarker.begin()));
}

TEST(JpegLsCharls, ThreeScansInComponentOrder) {
    Case c{8, 3, 0, 0, 30, 20, {}};
    const std::vector<uint16_t> source = makeImage(c, 13, 255);
    std::vector<uint8_t> stream = encodeCharls(c, source);
    // An LSE between the first and the second scan applies from the second scan on; here it
    // repeats the defaults, so the samples stay the same.
    const size_t second = findScanData(stream);
    size_t sos = second;
    while (!(stream[sos] == 0xFF && stream[sos + 1] == 0xDA)) ++sos;
    const std::vector<uint8_t> lse = {0xFF, 0xF8, 0x00, 0x0D, 0x01, 0x00, 0xFF, 0x00, 0x03, 0x00, 0x07, 0x00, 0x15, 0x00, 0x40};
    stream.insert(stream.begin() + static_cast<std::ptrdiff_t>(sos), lse.begin(), lse.end());
    std::vector<uint16_t> ours;
    ASSERT_TRUE(decodeOurs(c, stream, ours));
    EXPECT_EQ(ours, source);
}

TEST(JpegLsCharls, SixteenBitCellsWithTwelveBitSamples) {
    Case c{12, 1, 0, 0, 40, 30, {}};
    const std::vector<uint16_t> source = makeImage(c, 17, 4095);
    const std::vector<uint8_t> stream = encodeCharls(c, source);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(decodeJpegLs(stream.data(), stream.size(), 16, c.height, c.width, 1, bytes));
    ASSERT_EQ(bytes.size(), source.size() * 2);
    for (size_t i = 0; i < source.size(); ++i) {
        ASSERT_EQ(bytes[2 * i], source[i] & 0xFF);
        ASSERT_EQ(bytes[2 * i + 1], source[i] >> 8);
    }
    // A 32-bit cell gets the 16-bit samples at a 2-byte stride in the first half.
    ASSERT_TRUE(decodeJpegLs(stream.data(), stream.size(), 32, c.height, c.width, 1, bytes));
    ASSERT_EQ(bytes.size(), source.size() * 4);
    for (size_t i = 0; i < source.size(); ++i) ASSERT_EQ(bytes[2 * i] | bytes[2 * i + 1] << 8, source[i]);
    for (size_t i = source.size() * 2; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0);
    // An 8-bit cell keeps the low byte.
    ASSERT_TRUE(decodeJpegLs(stream.data(), stream.size(), 8, c.height, c.width, 1, bytes));
    for (size_t i = 0; i < source.size(); ++i) ASSERT_EQ(bytes[i], source[i] & 0xFF);
}

}  // namespace
}  // namespace velmora::test
