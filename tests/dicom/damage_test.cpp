// Damaged input: real and generated files, truncated at many cut points and with random byte
// changes, must load or be refused without a crash, a hang or a sanitizer report. Every loaded
// file also goes through the listing, the image description, the fragment index and frame 0.
#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "dicom/file_reader.h"
#include "dicom/text.h"
#include "display/frame_display.h"
#include "display/voi_mapping.h"
#include "listing/tag_listing.h"
#include "pixel/frame/frame_extraction.h"
#include "pixel/image/image_description.h"
#include "support/dicom_builder.h"
#include "support/htj2k_stream.h"
#include "support/grey_frames.h"

namespace velmora {
namespace {

using test::Bytes;

const std::filesystem::path kPydicomFiles = "/usr/lib/python3/dist-packages/pydicom/data/test_files";

// Small files of every kind the reader meets: implicit, explicit little and big endian,
// deflated, encapsulated (JPEG, RLE, JPEG-LS, JPEG 2000), nested and private sequences,
// UN sequences, multi-frame.
const char* const kRealFiles[] = {
    "MR_small_implicit.dcm",      "rtplan.dcm",        "CT_small.dcm",          "MR_small_bigendian.dcm",
    "image_dfl.dcm",              "SC_rgb_small_odd_jpeg.dcm", "SC_rgb_rle_2frame.dcm", "MR_small_jpeg_ls_lossless.dcm",
    "693_J2KI.dcm",               "reportsi.dcm",      "nested_priv_SQ.dcm",    "UN_sequence.dcm",
    "rtdose.dcm",                 "SC_rgb_jpeg_gdcm.dcm",      "liver_1frame.dcm",
    "SC_rgb_rle_16bit_2frame.dcm", "SC_rgb_rle_32bit.dcm",
};

// One damaged input taking longer than this is taken for a hang.
constexpr double kSlowSeconds = 5.0;

std::vector<uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// How far the damaged inputs got, so that a run shows it reached the decoders.
struct Reach {
    int inputs = 0, loaded = 0, described = 0, decoded = 0;
};
Reach reach;

// Everything the viewer does with a freshly loaded file, up to the first frame.
void exercise(const std::vector<uint8_t>& bytes) {
    ++reach.inputs;
    DicomFile file;
    if (!loadDicomBytes(bytes, file)) return;
    ++reach.loaded;
    const std::u16string listing = buildTagListing(file, u"damaged.dcm");
    ASSERT_NE(listing.find(u"=== Data Set ===\r\n"), std::u16string::npos);
    ImageDescription description;
    if (!readImageDescription(file, description)) return;
    ++reach.described;
    const FrameFragmentIndex index = buildFrameFragmentIndex(file, description.pixelData, description.numberOfFrames);
    FrameBuffer frame;
    const int32_t frames = availableFrameCount(description, index);
    if (extractFrame(file, description, index, 0, frame)) ++reach.decoded;
    // What the display reads about a frame (functional groups, VOI LUTs, spacing), and a render
    // through each VOI LUT and window function it finds.
    for (const int32_t f : {0, 1, 1000}) {
        FrameDisplayInfo info;
        readFrameDisplayInfo(file, f, description.pixelRepresentation == 1, info);
        if (f != 0 || frame.isColour || greySampleCount(frame) == 0) continue;
        uint32_t colours[256];
        for (uint32_t i = 0; i < 256; ++i) colours[i] = i;
        std::vector<uint32_t> out(greySampleCount(frame));
        std::vector<uint8_t> scratch;
        std::vector<VoiMapping> mappings;
        for (const VoiLut& lut : info.luts) {
            VoiMapping m;
            m.lut = &lut;
            mappings.push_back(m);
        }
        for (const FileWindow& window : info.windows) {
            VoiMapping m;
            m.function = info.function;
            m.centre = window.centre;
            m.width = window.width;
            mappings.push_back(m);
        }
        const std::vector<float> floats = greyFloats(frame);
        for (const VoiMapping& m : mappings) {
            mapThroughVoi(floats.data(), floats.size(), m, colours, out.data(), scratch);
            for (const uint32_t v : out) ASSERT_LT(v, 256u);
        }
    }
    // The last frame too: per-frame functional groups may hold fewer items than there are frames.
    if (frames > 1) (void)extractFrame(file, description, index, frames - 1, frame);
}

void printReach(const std::string& what, bool cleanDecoded) {
    std::printf("%-30s frame 0 %s; %5d damaged inputs: %5d loaded, %5d with an image description, %5d frames decoded\n",
                what.c_str(), cleanDecoded ? "decodes" : "does not decode", reach.inputs, reach.loaded,
                reach.described, reach.decoded);
}

// The undamaged input loads; how far it gets (whether frame 0 decodes: some codecs are the
// system's, absent here) is what its damaged copies must reach too. Resets the counts for them.
Reach cleanRun(const std::vector<uint8_t>& bytes, const std::string& name) {
    DicomFile file;
    EXPECT_TRUE(loadDicomBytes(bytes, file)) << name;
    reach = Reach{};
    exercise(bytes);
    const Reach clean = reach;
    reach = Reach{};
    return clean;
}

// Damaged copies that never reach a stage the undamaged file reaches would test nothing there.
void expectReachedLikeClean(const Reach& clean, const std::string& name) {
    EXPECT_GT(reach.loaded, 0) << name << ": no damaged copy loaded";
    if (clean.described > 0) EXPECT_GT(reach.described, 0) << name << ": no damaged copy had an image description";
    if (clean.decoded > 0) EXPECT_GT(reach.decoded, 0) << name << ": no damaged copy decoded a frame";
}

// Runs one damaged input and fails (naming it) when it is slow enough to be a hang.
void exerciseTimed(const std::vector<uint8_t>& bytes, const std::string& what) {
    const auto start = std::chrono::steady_clock::now();
    exercise(bytes);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, kSlowSeconds) << what;
}

void truncations(const std::vector<uint8_t>& bytes, const std::string& name) {
    // Every cut in the first 512 bytes (preamble, meta group, first elements), then a stride
    // that gives about 200 more cut points over the rest.
    const size_t size = bytes.size();
    const size_t stride = size > 512 ? std::max<size_t>(1, (size - 512) / 200) : 1;
    for (size_t cut = 0; cut < size; cut += (cut < 512 ? 1 : stride)) {
        std::vector<uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        exerciseTimed(part, name + " cut at " + std::to_string(cut));
        if (::testing::Test::HasFatalFailure()) return;
    }
}

void mutations(const std::vector<uint8_t>& bytes, const std::string& name, uint32_t seed, int count) {
    if (bytes.empty()) return;
    std::mt19937 random(seed);
    static constexpr uint8_t kTelling[] = {0x00, 0xFF, 0x7F, 0x80, 0xFE, 0xE0, 0x01};
    // Most changes hit the headers near the start, where element structure is densest.
    const size_t headerSpan = std::min<size_t>(bytes.size(), 2048);
    for (int m = 0; m < count; ++m) {
        std::vector<uint8_t> damaged = bytes;
        const int changes = 1 + static_cast<int>(random() % 4);
        std::string what = name + " mutation " + std::to_string(m) + ":";
        for (int c = 0; c < changes; ++c) {
            const size_t span = random() % 4 != 0 ? headerSpan : damaged.size();
            const size_t at = random() % span;
            const uint8_t value = random() % 2 == 0 ? kTelling[random() % std::size(kTelling)]
                                                    : static_cast<uint8_t>(random());
            damaged[at] = value;
            what += " [" + std::to_string(at) + "]=" + std::to_string(value);
        }
        exerciseTimed(damaged, what);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

std::vector<uint8_t> deflateRaw(const std::vector<uint8_t>& input) {
    z_stream stream{};
    EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::vector<uint8_t> out(deflateBound(&stream, static_cast<uLong>(input.size())));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    return out;
}

// Generated files that reach the paths real files rarely take.
struct Synthetic {
    std::string name;
    std::vector<uint8_t> bytes;
    bool mustDecode = true;  // false: depends on a codec, reported only
};

void addImageAttributes(Bytes& b, bool explicitVr, uint16_t rows, uint16_t columns, uint16_t samples,
                        uint16_t bits, const std::string& frames, const std::string& photometric) {
    auto us = [&](uint16_t element, uint16_t value) {
        std::string v{static_cast<char>(b.bigEndian ? value >> 8 : value & 0xFF),
                      static_cast<char>(b.bigEndian ? value & 0xFF : value >> 8)};
        if (explicitVr)
            b.explicitElement(0x0028, element, "US", v);
        else
            b.implicitElement(0x0028, element, v);
    };
    auto text = [&](uint16_t element, const char* vr, const std::string& value) {
        if (explicitVr)
            b.explicitElement(0x0028, element, vr, value);
        else
            b.implicitElement(0x0028, element, value);
    };
    us(0x0002, samples);
    text(0x0004, "CS", photometric);
    text(0x0008, "IS", frames);
    us(0x0010, rows);
    us(0x0011, columns);
    us(0x0100, bits);
    us(0x0101, bits);
    us(0x0102, static_cast<uint16_t>(bits - 1));
    us(0x0103, 0);
}

std::vector<Synthetic> syntheticFiles() {
    std::vector<Synthetic> files;
    {
        // Explicit VR little endian: nested undefined-length sequences, a UN sequence, and RLE
        // pixel data in three frames behind a Basic Offset Table.
        Bytes b = test::part10("1.2.840.10008.1.2.5");
        b.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 100");
        b.explicitHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
        b.explicitElement(0x0008, 0x1150, "UI", "1.2.3.4");
        b.explicitHeader(0x0040, 0xA730, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
        b.explicitElement(0x0040, 0xA010, "CS", "CONTAINS");
        b.itemEnd().sequenceEnd().itemEnd().sequenceEnd();
        b.explicitHeader(0x0009, 0x1001, "UN", 0xFFFFFFFF).item(0xFFFFFFFF);
        b.implicitElement(0x0009, 0x1002, "ABCD");
        b.itemEnd().sequenceEnd();
        addImageAttributes(b, true, 4, 4, 1, 8, "3", "MONOCHROME2");
        b.explicitHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
        // PS3.5 G: a 64-byte RLE header naming one segment, then a literal run of 16 bytes and a
        // no-op byte for even length: 82 bytes per fragment, 90 with its item header.
        b.item(12).u32(0).u32(90).u32(180);
        for (int frame = 0; frame < 3; ++frame) {
            b.item(82).u32(1).u32(64);
            for (int i = 0; i < 14; ++i) b.u32(0);
            b.u8(15);
            for (int i = 0; i < 16; ++i) b.u8(static_cast<uint8_t>(frame * 50 + i));
            b.u8(0x80);
        }
        b.sequenceEnd();
        files.push_back({"rle three frames", b.data, false});
    }
    {
        // Explicit VR big endian with defined-length sequences and native 16-bit pixels.
        Bytes meta = test::part10("1.2.840.10008.1.2.2");
        Bytes b;
        b.bigEndian = true;
        b.explicitElement(0x0008, 0x0060, "CS", "MR");
        Bytes item;
        item.bigEndian = true;
        item.explicitElement(0x0008, 0x1150, "UI", "1.2.3.4");
        item.explicitElement(0x0018, 0x0050, "DS", "1.5");
        b.explicitHeader(0x0008, 0x1140, "SQ", static_cast<uint32_t>(item.data.size() + 8));
        b.item(static_cast<uint32_t>(item.data.size()));
        b.data.insert(b.data.end(), item.data.begin(), item.data.end());
        addImageAttributes(b, true, 8, 8, 1, 16, "1", "MONOCHROME2");
        b.explicitHeader(0x7FE0, 0x0010, "OW", 128);
        for (int i = 0; i < 64; ++i) b.u16(static_cast<uint16_t>(i * 1000));
        meta.data.insert(meta.data.end(), b.data.begin(), b.data.end());
        files.push_back({"big endian native", meta.data});
    }
    {
        // Implicit VR bare data set with a private sequence and colour pixels.
        Bytes b;
        b.implicitElement(0x0008, 0x0005, "ISO_IR 192");
        b.tag(0x0011, 0x0010).u32(8).raw("PRIVATE ");
        b.tag(0x0011, 0x1001).u32(0xFFFFFFFF).item(0xFFFFFFFF);
        b.implicitElement(0x0010, 0x0010, "\xC3\xA9t\xC3\xA9");
        b.itemEnd().sequenceEnd();
        addImageAttributes(b, false, 2, 3, 3, 8, "2", "RGB");
        b.tag(0x7FE0, 0x0010).u32(36);
        for (int i = 0; i < 36; ++i) b.u8(static_cast<uint8_t>(i * 7));
        files.push_back({"implicit bare colour", b.data});
    }
    {
        // An enhanced two-frame image: shared and per-frame Frame VOI LUT (with SIGMOID) and Pixel
        // Measures, a VOI LUT Sequence of a 16-bit and an 8-bit table and a Presentation LUT
        // Shape: what the display reads for a frame.
        Bytes b = test::part10("1.2.840.10008.1.2.1");
        b.explicitElement(0x0008, 0x0060, "CS", "CT");
        addImageAttributes(b, true, 4, 4, 1, 16, "2", "MONOCHROME2");
        const auto u16s = [](std::initializer_list<uint16_t> values) {
            std::string out;
            for (const uint16_t v : values) {
                out.push_back(static_cast<char>(v & 0xFF));
                out.push_back(static_cast<char>(v >> 8));
            }
            return out;
        };
        b.explicitHeader(0x0028, 0x3010, "SQ", 0xFFFFFFFF);
        b.item(0xFFFFFFFF);
        b.explicitElement(0x0028, 0x3002, "SS", u16s({4, static_cast<uint16_t>(-2), 16}));
        b.explicitElement(0x0028, 0x3003, "LO", "LUT A ");
        b.explicitElement(0x0028, 0x3006, "OW", u16s({0, 1000, 60000, 65535}));
        b.itemEnd();
        b.item(0xFFFFFFFF);
        b.explicitElement(0x0028, 0x3002, "US", u16s({0, 0, 8}));  // 65536 entries declared
        b.explicitElement(0x0028, 0x3006, "US", u16s({1, 2, 3, 4}));
        b.itemEnd().sequenceEnd();
        const auto voi = [&](const std::string& centre, const std::string& width, const char* function) {
            b.explicitHeader(0x0028, 0x9132, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
            b.explicitElement(0x0028, 0x1050, "DS", centre);
            b.explicitElement(0x0028, 0x1051, "DS", width);
            if (function != nullptr) b.explicitElement(0x0028, 0x1056, "CS", function);
            b.itemEnd().sequenceEnd();
        };
        const auto measures = [&](const std::string& spacing) {
            b.explicitHeader(0x0028, 0x9110, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
            b.explicitElement(0x0028, 0x0030, "DS", spacing);
            b.itemEnd().sequenceEnd();
        };
        b.explicitElement(0x2050, 0x0020, "CS", "INVERSE ");
        b.explicitHeader(0x5200, 0x9229, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
        voi("40\\-600 ", "400\\1500", nullptr);
        measures("1\\0.5 ");
        b.itemEnd().sequenceEnd();
        b.explicitHeader(0x5200, 0x9230, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
        voi("3 ", "9 ", "SIGMOID ");
        b.itemEnd().item(0xFFFFFFFF);
        measures("0.5\\0.5 ");
        b.itemEnd().sequenceEnd();
        b.explicitHeader(0x7FE0, 0x0010, "OW", 64);
        for (int i = 0; i < 32; ++i) b.u16(static_cast<uint16_t>(i * 2000));
        files.push_back({"enhanced with VOI LUTs", b.data});
    }
    {
        // Deflated explicit VR little endian data set.
        Bytes meta = test::part10("1.2.840.10008.1.2.1.99");
        Bytes b;
        b.explicitElement(0x0008, 0x0005, "CS", "ISO_IR 100");
        b.explicitHeader(0x0008, 0x1140, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
        b.explicitElement(0x0008, 0x1150, "UI", "1.2.3.4");
        b.itemEnd().sequenceEnd();
        addImageAttributes(b, true, 4, 4, 1, 8, "1", "MONOCHROME2");
        b.explicitHeader(0x7FE0, 0x0010, "OB", 16);
        for (int i = 0; i < 16; ++i) b.u8(static_cast<uint8_t>(i * 16));
        const std::vector<uint8_t> packed = deflateRaw(b.data);
        meta.data.insert(meta.data.end(), packed.begin(), packed.end());
        files.push_back({"deflated", meta.data});
    }
    {
        // Enhanced multi-frame: padding, a Modality LUT, shared and per-frame Pixel Value
        // Transformation groups with fewer per-frame items (2) than frames (3).
        Bytes b = test::part10("1.2.840.10008.1.2.1");
        addImageAttributes(b, true, 4, 4, 1, 16, "3", "MONOCHROME2");
        b.explicitElement(0x0028, 0x0120, "US", std::string("\x00\x00", 2));
        b.explicitElement(0x0028, 0x0121, "US", std::string("\x05\x00", 2));
        b.explicitHeader(0x0028, 0x3000, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
        b.explicitElement(0x0028, 0x3002, "US", std::string("\x00\x01\x00\x00\x10\x00", 6));
        b.explicitHeader(0x0028, 0x3006, "OW", 512);
        for (int k = 0; k < 256; ++k) b.u16(static_cast<uint16_t>(k * 3));
        b.itemEnd().sequenceEnd();
        auto rescaleGroup = [&b](const std::string& intercept) {
            b.item(0xFFFFFFFF).explicitHeader(0x0028, 0x9145, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
            b.explicitElement(0x0028, 0x1052, "DS", intercept).explicitElement(0x0028, 0x1053, "DS", "2 ");
            b.itemEnd().sequenceEnd().itemEnd();
        };
        b.explicitHeader(0x5200, 0x9229, "SQ", 0xFFFFFFFF);
        rescaleGroup("-1024 ");
        b.sequenceEnd();
        b.explicitHeader(0x5200, 0x9230, "SQ", 0xFFFFFFFF);
        rescaleGroup("10");
        b.item(0).sequenceEnd();
        b.explicitHeader(0x7FE0, 0x0010, "OW", 96);
        for (int i = 0; i < 48; ++i) b.u16(static_cast<uint16_t>(i * 5));
        files.push_back({"enhanced, LUT, padding", b.data});
    }
    {
        // A Modality LUT whose data is shorter than its descriptor's entries: the rescale is used.
        Bytes b = test::part10("1.2.840.10008.1.2.1");
        addImageAttributes(b, true, 4, 4, 1, 16, "1", "MONOCHROME2");
        b.explicitElement(0x0028, 0x1053, "DS", "2 ");
        b.explicitHeader(0x0028, 0x3000, "SQ", 0xFFFFFFFF).item(0xFFFFFFFF);
        b.explicitElement(0x0028, 0x3002, "US", std::string("\x2C\x01\xF0\xFF\x10\x00", 6));
        b.explicitHeader(0x0028, 0x3006, "OW", 20);
        for (int k = 0; k < 10; ++k) b.u16(static_cast<uint16_t>(k));
        b.itemEnd().sequenceEnd();
        b.explicitHeader(0x7FE0, 0x0010, "OW", 32);
        for (int i = 0; i < 16; ++i) b.u16(static_cast<uint16_t>(i * 300));
        files.push_back({"short Modality LUT", b.data});
    }
    {
        // 1-bit frames of 25 bits: frames 1 and 2 start inside a byte.
        Bytes b = test::part10("1.2.840.10008.1.2.1");
        addImageAttributes(b, true, 5, 5, 1, 1, "3", "MONOCHROME2");
        b.explicitHeader(0x7FE0, 0x0010, "OB", 10);
        for (int i = 0; i < 10; ++i) b.u8(static_cast<uint8_t>(i * 37 + 1));
        files.push_back({"1-bit native, 3 frames", b.data});
    }
    {
        // 1-bit RLE: one segment of the packed bits (4 x 4: two bytes).
        Bytes b = test::part10("1.2.840.10008.1.2.5");
        addImageAttributes(b, true, 4, 4, 1, 1, "1", "MONOCHROME2");
        b.explicitHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
        b.item(0).item(68).u32(1).u32(64);
        for (int i = 0; i < 14; ++i) b.u32(0);
        b.u8(1).u8(0xA5).u8(0x3C).u8(0x80);
        b.sequenceEnd();
        files.push_back({"1-bit RLE", b.data});
    }
    {
        // Float Pixel Data, two frames, and Double Float Pixel Data big endian.
        Bytes b = test::part10("1.2.840.10008.1.2.1");
        addImageAttributes(b, true, 2, 2, 1, 32, "2", "MONOCHROME2");
        b.explicitHeader(0x7FE0, 0x0008, "OF", 32);
        for (int i = 0; i < 8; ++i) b.u32(i == 3 ? 0x7FC00000u : 0x3F800000u + static_cast<uint32_t>(i));
        files.push_back({"float pixel data", b.data});
        Bytes d = test::part10("1.2.840.10008.1.2.2");
        d.bigEndian = true;
        addImageAttributes(d, true, 2, 2, 1, 64, "1", "MONOCHROME2");
        d.explicitHeader(0x7FE0, 0x0009, "OD", 32);
        for (int i = 0; i < 4; ++i) d.u32(i == 1 ? 0x7FF00000u : 0x40000000u).u32(0);
        files.push_back({"double float pixel data", d.data});
    }
    {
        // HTJ2K lossless (OpenJPH's stream): 12 bits stored in 16.
        Bytes b = test::part10("1.2.840.10008.1.2.4.201");
        addImageAttributes(b, true, 6, 7, 1, 16, "1", "MONOCHROME2");
        b.explicitHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
        b.item(0);
        std::vector<uint8_t> stream = test::kOpenJphStream;
        if (stream.size() % 2 != 0) stream.push_back(0);
        b.item(static_cast<uint32_t>(stream.size()));
        b.data.insert(b.data.end(), stream.begin(), stream.end());
        b.sequenceEnd();
        files.push_back({"htj2k", b.data});
    }
    {
        // Colour of 16 bits (big endian, two frames) and 32 bits per sample.
        Bytes b = test::part10("1.2.840.10008.1.2.2");
        b.bigEndian = true;
        addImageAttributes(b, true, 3, 4, 3, 16, "2", "RGB");
        b.explicitHeader(0x7FE0, 0x0010, "OW", 144);
        for (int i = 0; i < 72; ++i) b.u16(static_cast<uint16_t>(i * 911));
        files.push_back({"16-bit colour, big endian", b.data});
        Bytes d = test::part10("1.2.840.10008.1.2.1");
        addImageAttributes(d, true, 2, 3, 3, 32, "1", "YBR_FULL");
        d.explicitHeader(0x7FE0, 0x0010, "OW", 72);
        for (int i = 0; i < 18; ++i) d.u32(static_cast<uint32_t>(i) * 238609294u);
        files.push_back({"32-bit colour", d.data});
    }
    {
        // Palette colour from segmented tables (discrete, linear, indirect), each colour with a
        // descriptor of its own.
        Bytes b = test::part10("1.2.840.10008.1.2.1");
        addImageAttributes(b, true, 4, 4, 1, 8, "1", "PALETTE COLOR");
        const auto u16s = [](std::initializer_list<uint16_t> values) {
            std::string out;
            for (const uint16_t v : values) {
                out.push_back(static_cast<char>(v & 0xFF));
                out.push_back(static_cast<char>(v >> 8));
            }
            return out;
        };
        b.explicitElement(0x0028, 0x1101, "US", u16s({256, 0, 16}));
        b.explicitElement(0x0028, 0x1102, "US", u16s({16, 4, 16}));
        b.explicitElement(0x0028, 0x1103, "US", u16s({0, 0, 16}));
        b.explicitElement(0x0028, 0x1221, "OW", u16s({0, 2, 0, 500, 1, 254, 65535}));
        b.explicitElement(0x0028, 0x1222, "OW", u16s({0, 1, 9000, 1, 7, 100, 2, 2, 0, 0}));
        b.explicitElement(0x0028, 0x1223, "OW", u16s({0, 3, 1, 2, 3, 2, 1, 0, 0, 1, 11, 40000}));
        b.explicitHeader(0x7FE0, 0x0010, "OB", 16);
        for (int i = 0; i < 16; ++i) b.u8(static_cast<uint8_t>(i * 17));
        files.push_back({"segmented palette", b.data});
    }
    // Two frames of 3 x 3 8-bit samples, each in one fragment padded to even length: as they
    // are (Encapsulated Uncompressed) and as raw Deflate streams (Deflated Image Frame).
    for (const char* syntax : {"1.2.840.10008.1.2.1.98", "1.2.840.10008.1.2.8.1"}) {
        const bool deflated = std::string(syntax) == "1.2.840.10008.1.2.8.1";
        Bytes b = test::part10(syntax);
        addImageAttributes(b, true, 3, 3, 1, 8, "2", "MONOCHROME2");
        b.explicitHeader(0x7FE0, 0x0010, "OB", 0xFFFFFFFF);
        b.item(0);
        for (int frame = 0; frame < 2; ++frame) {
            std::vector<uint8_t> samples(9);
            for (int i = 0; i < 9; ++i) samples[i] = static_cast<uint8_t>(frame * 100 + i * 11);
            std::vector<uint8_t> fragment = deflated ? deflateRaw(samples) : samples;
            if (fragment.size() % 2 != 0) fragment.push_back(0);
            b.item(static_cast<uint32_t>(fragment.size()));
            b.data.insert(b.data.end(), fragment.begin(), fragment.end());
        }
        b.sequenceEnd();
        files.push_back({deflated ? "deflated frames" : "encapsulated uncompressed", b.data});
    }
    return files;
}

TEST(Damage, RealFilesTruncatedAndMutated) {
    if (!std::filesystem::is_directory(kPydicomFiles)) GTEST_SKIP() << "pydicom test data not installed";
    uint32_t seed = 20240601;
    for (const char* name : kRealFiles) {
        const std::filesystem::path path = kPydicomFiles / name;
        // Debian 12's python3-pydicom, which the set-up installs, has every one of them.
        if (!std::filesystem::exists(path)) {
            ADD_FAILURE() << "pydicom test file missing: " << path.string();
            continue;
        }
        const std::vector<uint8_t> bytes = readFile(path);
        SCOPED_TRACE(name);
        const Reach clean = cleanRun(bytes, name);
        truncations(bytes, name);
        mutations(bytes, name, seed++, 250);
        printReach(name, clean.decoded > 0);
        expectReachedLikeClean(clean, name);
        if (HasFatalFailure()) return;
    }
}

TEST(Damage, SyntheticFilesTruncatedAndMutated) {
    uint32_t seed = 7;
    for (const Synthetic& s : syntheticFiles()) {
        SCOPED_TRACE(s.name);
        {
            DicomFile file;
            ASSERT_TRUE(loadDicomBytes(s.bytes, file)) << s.name;
            EXPECT_TRUE(file.warning.empty()) << s.name << ": " << toUtf8(file.warning);
        }
        const Reach clean = cleanRun(s.bytes, s.name);
        if (s.mustDecode) EXPECT_EQ(clean.decoded, 1) << s.name;
        truncations(s.bytes, s.name);
        mutations(s.bytes, s.name, seed++, 400);
        printReach(s.name, clean.decoded > 0);
        expectReachedLikeClean(clean, s.name);
        if (HasFatalFailure()) return;
    }
}

}  // namespace
}  // namespace velmora
