// What a file says about showing a frame: windows, VOI LUTs, functions, shape and spacing.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "dicom/file_reader.h"
#include "display/frame_display.h"
#include "support/dicom_builder.h"

namespace velmora {
namespace {

using test::Bytes;

std::string words(const std::vector<uint16_t>& values) {
    std::string out;
    for (const uint16_t v : values) {
        out.push_back(static_cast<char>(v & 0xFF));
        out.push_back(static_cast<char>(v >> 8));
    }
    return out;
}

// An explicit little endian data set written by `body`.
DicomFile fileOf(const std::function<void(Bytes&)>& body) {
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    body(b);
    DicomFile f;
    EXPECT_TRUE(loadDicomBytes(b.data, f));
    return f;
}

void sequence(Bytes& b, uint16_t group, uint16_t element, const std::vector<std::function<void(Bytes&)>>& items) {
    b.explicitHeader(group, element, "SQ", 0xFFFFFFFF);
    for (const auto& item : items) {
        b.item(0xFFFFFFFF);
        item(b);
        b.itemEnd();
    }
    b.sequenceEnd();
}

// A VOI LUT item: descriptor (count, first, bits) in `descriptorVr`, data words in `dataVr`.
std::function<void(Bytes&)> lutItem(const char* descriptorVr, std::vector<uint16_t> descriptor, const char* dataVr,
                                    std::vector<uint16_t> data, const std::string& explanation = "") {
    return [=](Bytes& b) {
        b.explicitElement(0x0028, 0x3002, descriptorVr, words(descriptor));
        if (!explanation.empty()) b.explicitElement(0x0028, 0x3003, "LO", explanation);
        b.explicitElement(0x0028, 0x3006, dataVr, words(data));
    };
}

std::vector<uint16_t> ramp(size_t n, uint16_t step) {
    std::vector<uint16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint16_t>(i * step);
    return v;
}

TEST(FrameDisplay, WindowsWithExplanationsAndFunction) {
    const DicomFile f = fileOf([](Bytes& b) {
        b.explicitElement(0x0028, 0x0030, "DS", "0.7\\0.35");
        b.explicitElement(0x0028, 0x1050, "DS", "40\\-600\\300 ");
        b.explicitElement(0x0028, 0x1051, "DS", "400\\1500\\0");  // the third has no width
        b.explicitElement(0x0028, 0x1055, "LO", "SOFT\\LUNG ");
        b.explicitElement(0x0028, 0x1056, "CS", "SIGMOID ");
        b.explicitElement(0x2050, 0x0020, "CS", "INVERSE ");
    });
    FrameDisplayInfo info;
    readFrameDisplayInfo(f, 0, false, info);
    ASSERT_EQ(info.windows.size(), 2u);
    EXPECT_EQ(info.windows[0].centre, 40);
    EXPECT_EQ(info.windows[0].width, 400);
    EXPECT_EQ(info.windows[0].explanation, u"SOFT");
    EXPECT_EQ(info.windows[1].centre, -600);
    EXPECT_EQ(info.windows[1].explanation, u"LUNG");
    EXPECT_EQ(info.function, VoiFunction::Sigmoid);
    EXPECT_TRUE(info.hasPresentationShape);
    EXPECT_TRUE(info.presentationInverse);
    EXPECT_TRUE(info.spacingKnown);
    EXPECT_EQ(info.rowSpacing, 0.7);
    EXPECT_EQ(info.columnSpacing, 0.35);
    EXPECT_DOUBLE_EQ(info.pixelAspect, 2.0);
}

TEST(FrameDisplay, FunctionAndShapeNames) {
    struct Case {
        const char* function;
        VoiFunction expected;
        const char* shape;
        bool hasShape, inverse;
    };
    const Case cases[] = {
        {"LINEAR_EXACT", VoiFunction::LinearExact, "IDENTITY", true, false},
        {"LINEAR", VoiFunction::Linear, "INVERSE", true, true},
        {"SIGMOID", VoiFunction::Sigmoid, "LIN OD", false, false},  // a printer's shape: not ours
        {"CUBIC", VoiFunction::Linear, "", false, false},          // unknown: linear
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        const DicomFile f = fileOf([&](Bytes& b) {
            b.explicitElement(0x0028, 0x1050, "DS", "10");
            b.explicitElement(0x0028, 0x1051, "DS", "20");
            std::string name = c.function;
            if (name.size() % 2) name += ' ';
            b.explicitElement(0x0028, 0x1056, "CS", name);
            std::string shape = c.shape;
            if (shape.size() % 2) shape += ' ';
            if (!shape.empty()) b.explicitElement(0x2050, 0x0020, "CS", shape);
        });
        FrameDisplayInfo info;
        readFrameDisplayInfo(f, 0, false, info);
        EXPECT_EQ(info.function, c.expected);
        EXPECT_EQ(info.hasPresentationShape, c.hasShape);
        EXPECT_EQ(info.presentationInverse, c.inverse);
    }
}

// Enhanced multi-frame: per-frame Frame VOI LUT and Pixel Measures before the shared ones, before
// the top level; a frame past the per-frame items takes the shared groups.
TEST(FrameDisplay, FunctionalGroupsPerFrameThenSharedThenTop) {
    const auto voi = [](const char* centre, const char* width, const char* function) {
        return [=](Bytes& b) {
            sequence(b, 0x0028, 0x9132, {[=](Bytes& i) {
                         i.explicitElement(0x0028, 0x1050, "DS", centre);
                         i.explicitElement(0x0028, 0x1051, "DS", width);
                         if (function != nullptr) i.explicitElement(0x0028, 0x1056, "CS", function);
                     }});
        };
    };
    const auto measures = [](const char* spacing) {
        return [=](Bytes& b) {
            sequence(b, 0x0028, 0x9110, {[=](Bytes& i) { i.explicitElement(0x0028, 0x0030, "DS", spacing); }});
        };
    };
    const DicomFile f = fileOf([&](Bytes& b) {
        b.explicitElement(0x0028, 0x0030, "DS", "9\\9 ");
        b.explicitElement(0x0028, 0x1050, "DS", "1 ");
        b.explicitElement(0x0028, 0x1051, "DS", "2 ");
        sequence(b, 0x5200, 0x9229, {[&](Bytes& i) {
                     voi("50", "500 ", nullptr)(i);
                     measures("1\\0.5 ")(i);
                 }});
        sequence(b, 0x5200, 0x9230,
                 {[&](Bytes& i) { voi("-100", "40", "SIGMOID ")(i); },
                  [&](Bytes& i) { measures("0.25\\0.25 ")(i); },
                  [&](Bytes& i) {
                      sequence(i, 0x0020, 0x9111, {[](Bytes&) {}});  // other macros only
                  }});
    });
    struct Case {
        int32_t frame;
        double centre, width;
        VoiFunction function;
        double rowSpacing, columnSpacing;
    };
    const Case cases[] = {
        {0, -100, 40, VoiFunction::Sigmoid, 1, 0.5},     // own window, shared spacing
        {1, 50, 500, VoiFunction::Linear, 0.25, 0.25},   // shared window, own spacing
        {2, 50, 500, VoiFunction::Linear, 1, 0.5},       // both shared
        {5, 50, 500, VoiFunction::Linear, 1, 0.5},       // beyond the per-frame items
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.frame);
        FrameDisplayInfo info;
        readFrameDisplayInfo(f, c.frame, false, info);
        ASSERT_EQ(info.windows.size(), 1u);
        EXPECT_EQ(info.windows[0].centre, c.centre);
        EXPECT_EQ(info.windows[0].width, c.width);
        EXPECT_EQ(info.function, c.function);
        EXPECT_EQ(info.rowSpacing, c.rowSpacing);
        EXPECT_EQ(info.columnSpacing, c.columnSpacing);
    }
    // Without functional groups the top level serves.
    const DicomFile plain = fileOf([](Bytes& b) {
        b.explicitElement(0x0018, 0x1164, "DS", "0.2\\0.1 ");
        b.explicitElement(0x0028, 0x1050, "DS", "1 ");
        b.explicitElement(0x0028, 0x1051, "DS", "2 ");
    });
    FrameDisplayInfo info;
    readFrameDisplayInfo(plain, 3, false, info);
    ASSERT_EQ(info.windows.size(), 1u);
    EXPECT_EQ(info.windows[0].centre, 1);
    EXPECT_EQ(info.rowSpacing, 0.2);  // Imager Pixel Spacing when Pixel Spacing is absent
    EXPECT_DOUBLE_EQ(info.pixelAspect, 2.0);
}

TEST(FrameDisplay, PixelAspectRatioAndDamagedSpacing) {
    struct Case {
        const char* spacing;  // null: none
        const char* ratio;    // null: none
        bool known;
        double aspect;
    };
    const Case cases[] = {
        {nullptr, "2\\1 ", false, 2.0},
        {nullptr, "3\\4 ", false, 0.75},
        {nullptr, "0\\1 ", false, 1.0},        // no shape
        {"0\\0.5 ", "2\\1 ", false, 2.0},      // zero spacing: the ratio serves
        {"-1\\1", nullptr, false, 1.0},
        {"1\\1000", nullptr, true, 1.0},      // beyond any detector: square, spacing kept
        {"1 ", nullptr, false, 1.0},           // one value
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.spacing ? c.spacing : "-") << " " << (c.ratio ? c.ratio : "-"));
        const DicomFile f = fileOf([&](Bytes& b) {
            if (c.spacing != nullptr) b.explicitElement(0x0028, 0x0030, "DS", c.spacing);
            if (c.ratio != nullptr) b.explicitElement(0x0028, 0x0034, "IS", c.ratio);
        });
        FrameDisplayInfo info;
        readFrameDisplayInfo(f, 0, false, info);
        EXPECT_EQ(info.spacingKnown, c.known);
        EXPECT_DOUBLE_EQ(info.pixelAspect, c.aspect);
    }
}

TEST(FrameDisplay, VoiLutDescriptorRules) {
    struct Case {
        const char* name;
        std::function<void(Bytes&)> item;
        bool signedPixels;
        bool valid;
        size_t entries;
        int32_t first;
        int32_t bits;
    };
    const Case cases[] = {
        {"16-bit, unsigned first", lutItem("US", {4, 100, 16}, "US", {0, 1000, 40000, 65535}), false, true, 4, 100, 16},
        {"SS first value", lutItem("SS", {3, static_cast<uint16_t>(-1000), 16}, "US", {1, 2, 3}), false, true, 3,
         -1000, 16},
        {"US first value of a signed image", lutItem("US", {3, 0xFC18, 12}, "US", {1, 2, 3}), true, true, 3, -1000,
         12},
        {"US first value of an unsigned image", lutItem("US", {3, 0xFC18, 12}, "US", {1, 2, 3}), false, true, 3,
         0xFC18, 12},
        {"0 entries means 65536", lutItem("US", {0, 0, 16}, "OW", ramp(65536, 1)), false, true, 65536, 0, 16},
        {"odd count padded in OW", lutItem("US", {3, 0, 8}, "OW", {10, 20, 30, 0}), false, true, 3, 0, 8},
        {"0 bits", lutItem("US", {2, 0, 0}, "US", {1, 2}), false, false, 0, 0, 0},
        {"17 bits", lutItem("US", {2, 0, 17}, "US", {1, 2}), false, false, 0, 0, 0},
        {"data too short", lutItem("US", {4, 0, 16}, "US", {1, 2, 3}), false, false, 0, 0, 0},
        {"data too long", lutItem("US", {2, 0, 16}, "US", {1, 2, 3, 4}), false, false, 0, 0, 0},
        {"65536 declared, 1 given", lutItem("US", {0, 0, 16}, "US", {7}), false, false, 0, 0, 0},
        {"two descriptor values", lutItem("US", {2, 0}, "US", {1, 2}), false, false, 0, 0, 0},
        {"no data", [](Bytes& b) { b.explicitElement(0x0028, 0x3002, "US", words({2, 0, 16})); }, false, false, 0,
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const DicomFile f = fileOf([&](Bytes& b) { sequence(b, 0x0028, 0x3010, {c.item}); });
        FrameDisplayInfo info;
        readFrameDisplayInfo(f, 0, c.signedPixels, info);
        ASSERT_EQ(info.luts.size(), c.valid ? 1u : 0u);
        if (!c.valid) continue;
        EXPECT_EQ(info.luts[0].entries.size(), c.entries);
        EXPECT_EQ(info.luts[0].firstMapped, c.first);
        EXPECT_EQ(info.luts[0].bits, c.bits);
    }
}

TEST(FrameDisplay, SeveralLutsKeepOrderAndSkipBrokenOnes) {
    const DicomFile f = fileOf([](Bytes& b) {
        sequence(b, 0x0028, 0x3010,
                 {lutItem("US", {2, 0, 8}, "US", {0, 255}, "FIRST "), lutItem("US", {2, 0, 0}, "US", {0, 1}, "BAD "),
                  lutItem("US", {3, 5, 12}, "OW", {300, 4095, 9000, 0}, "LAST")});
    });
    FrameDisplayInfo info;
    readFrameDisplayInfo(f, 0, false, info);
    ASSERT_EQ(info.luts.size(), 2u);
    EXPECT_EQ(info.luts[0].explanation, u"FIRST");
    EXPECT_EQ(info.luts[1].explanation, u"LAST");
    // Entries above the LUT's range are held at its top.
    EXPECT_EQ(info.luts[1].entries, (std::vector<uint16_t>{300, 4095, 4095}));
    EXPECT_EQ(voiChoiceCount(info), 2u);
}

}  // namespace
}  // namespace velmora
