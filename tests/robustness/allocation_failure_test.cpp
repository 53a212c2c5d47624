// Every allocation of an operation made to fail in turn: no exception may leave the core's public
// functions, and each either reports its failure result or, when it reports success, gives
// exactly what it gives with memory to spare. The global operator new of this test program fails
// on request; nothing else changes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <string>

#include "base/checked_alloc.h"
#include "dicom/file_reader.h"
#include "dicom/value_readers.h"
#include "display/frame_render.h"
#include "display/frame_selection.h"
#include "display/image_scaling.h"
#include "display/measurement.h"
#include "display/view_layout.h"
#include "display/viewer_setup.h"
#include "display/window_level.h"
#include "listing/tag_listing.h"
#include "support/dicom_builder.h"

namespace {

// Allocations left before the next one fails; negative: never fail.
std::atomic<long> allocationsLeft{-1};
std::atomic<bool> failureInjected{false};

void* allocate(std::size_t size) {
    long left = allocationsLeft.load();
    if (left >= 0) {
        allocationsLeft.store(left - 1);
        if (left == 0) {
            failureInjected.store(true);
            return nullptr;
        }
    }
    return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

void* operator new(std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) {
    void* p = allocate(size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace velmora {
namespace {

std::vector<uint8_t> sampleBytes() {
    std::ifstream in(VELMORA_SOURCE_DIR "/samples/ct_small.dcm", std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

long nextFailure = -1;

// Arms the failure for the core calls inside its scope only, so that the test's own copies and
// checks allocate freely.
struct Armed {
    Armed() { allocationsLeft = nextFailure; }
    ~Armed() { allocationsLeft = -1; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;
};

// Runs `operation` with the k-th allocation inside its Armed scopes failing, for k = 0, 1, 2, ... (densely at first,
// then in growing steps) until a run completes without an injected failure. `operation`
// returns its observable result as a string ("" for a reported failure).
void failEachAllocation(const char* name, const std::function<std::string()>& operation) {
    nextFailure = -1;
    const std::string expected = operation();
    ASSERT_FALSE(expected.empty()) << name << ": the operation fails even with memory to spare";
    int runs = 0;
    for (long k = 0;; k += k < 256 ? 1 : k / 16) {
        failureInjected = false;
        nextFailure = k;
        std::string result;
        bool escaped = false;
        try {
            result = operation();
        } catch (...) {
            escaped = true;
        }
        nextFailure = -1;
        ++runs;
        EXPECT_FALSE(escaped) << name << ": an exception left the core when allocation " << k << " failed";
        if (!failureInjected) {
            EXPECT_EQ(result, expected) << name;
            break;
        }
        if (!result.empty() && result != expected) {
            ADD_FAILURE() << name << ": allocation " << k << " failed, yet success was reported with another result";
        }
        if (::testing::Test::HasFailure()) break;
    }
    EXPECT_GT(runs, 1) << name << ": no allocation was made to fail";
}

std::string describe(const ViewerState& state) {
    std::string out = std::to_string(state.frame.width) + "x" + std::to_string(state.frame.height) + " ";
    out += std::to_string(state.windowCentre) + "/" + std::to_string(state.windowWidth) + " ";
    uint64_t sum = 0;
    for (const uint32_t pixel : state.displayPixels) sum += pixel;
    return out + std::to_string(state.displayPixels.size()) + ":" + std::to_string(sum);
}

TEST(AllocationFailure, CheckedReserveAndAssignReportFalse) {
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    std::vector<uint8_t> kept = {9, 9};
    std::vector<uint8_t> copy = {7};
    std::vector<uint32_t> filled = {7};
    nextFailure = 0;
    {
        Armed armed;
        EXPECT_FALSE(reserveChecked(kept, 1000));
    }
    {
        Armed armed;
        EXPECT_FALSE(assignChecked(copy, bytes, bytes + 5));
    }
    {
        Armed armed;
        EXPECT_FALSE(assignChecked(filled, 1000, 5u));
    }
    nextFailure = -1;
    EXPECT_EQ(kept, (std::vector<uint8_t>{9, 9})) << "a failed reservation keeps the contents";
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(filled.empty());
    // Counts the address space cannot hold fail before any allocation.
    EXPECT_FALSE(reserveChecked(kept, UINT64_MAX));
    EXPECT_FALSE(assignChecked(filled, UINT64_MAX / 2, 5u));
    EXPECT_TRUE(assignChecked(copy, bytes, bytes + 5));
    EXPECT_EQ(copy, (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(assignChecked(filled, 3, 5u));
    EXPECT_EQ(filled, (std::vector<uint32_t>{5, 5, 5}));
}

TEST(AllocationFailure, LoadDicomBytes) {
    const std::vector<uint8_t> bytes = sampleBytes();
    ASSERT_GT(bytes.size(), 1000u);
    failEachAllocation("loadDicomBytes", [&] {
        DicomFile file;
        std::vector<uint8_t> copy = bytes;
        bool ok = false;
        {
            Armed armed;
            ok = loadDicomBytes(std::move(copy), file);
        }
        if (!ok) return std::string();
        return std::to_string(file.elements.size()) + " " + file.transferSyntax.uid;
    });

}

TEST(AllocationFailure, BuildTagListing) {
    DicomFile loaded;
    ASSERT_TRUE(loadDicomBytes(sampleBytes(), loaded));
    failEachAllocation("buildTagListing", [&] {
        const std::u16string path = u"C:\\images\\ct.dcm";
        std::u16string text;
        {
            Armed armed;
            text = buildTagListing(loaded, path);
        }
        return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    });

}

TEST(AllocationFailure, OpenViewerAndSelectFrame) {
    const std::vector<uint8_t> bytes = sampleBytes();
    failEachAllocation("open viewer and select frame", [&] {
        ViewerState state;
        std::vector<uint8_t> copy = bytes;
        bool ok = false;
        {
            Armed armed;
            ok = loadDicomBytes(std::move(copy), state.file) && prepareViewerImage(state) && selectFrame(state, 0, true);
        }
        if (!ok) return std::string();
        return describe(state);
    });

}

ViewerState openViewer() {
    ViewerState viewer;
    EXPECT_TRUE(loadDicomBytes(sampleBytes(), viewer.file) && prepareViewerImage(viewer) &&
                selectFrame(viewer, 0, true));
    return viewer;
}

TEST(AllocationFailure, RenderDisplayPixels) {
    const ViewerState viewer = openViewer();
    failEachAllocation("renderDisplayPixels", [&] {
        ViewerState state = viewer;
        state.windowWidth = 123.0;
        std::vector<uint32_t>().swap(state.displayPixels);
        {
            Armed armed;
            renderDisplayPixels(state);
        }
        return state.displayPixels.empty() ? std::string() : describe(state);
    });
}

TEST(AllocationFailure, ComposeView) {
    const ViewerState viewer = openViewer();
    failEachAllocation("composeView", [&] {
        for (const SizeMode mode : {SizeMode::FitToWidth, SizeMode::FitToWindow, SizeMode::ActualSize}) {
            ViewerState state = viewer;
            state.sizeMode = mode;
            PixelImage canvas;
            Armed armed;
            const ViewLayout layout = computeLayout(state, 700, 300);
            if (!composeView(state, layout, canvas)) return std::string();
        }
        return std::string("composed");
    });
}

// A 16 x 16 ultrasound frame with an overlay plane over its middle and a region in cm.
std::vector<uint8_t> overlayAndRegionBytes() {
    test::Bytes b = test::part10("1.2.840.10008.1.2.1");
    b.explicitElement(0x0008, 0x0060, "CS", "US");
    test::Bytes item;
    item.explicitHeader(0x0018, 0x6018, "UL", 4).u32(0).explicitHeader(0x0018, 0x601A, "UL", 4).u32(0);
    item.explicitHeader(0x0018, 0x601C, "UL", 4).u32(15).explicitHeader(0x0018, 0x601E, "UL", 4).u32(15);
    item.explicitHeader(0x0018, 0x6024, "US", 2).u16(3).explicitHeader(0x0018, 0x6026, "US", 2).u16(3);
    item.explicitHeader(0x0018, 0x602C, "FD", 8).u32(0).u32(0x3F847AE1);  // about 0.01
    item.explicitHeader(0x0018, 0x602E, "FD", 8).u32(0).u32(0x3F847AE1);
    b.explicitHeader(0x0018, 0x6011, "SQ", static_cast<uint32_t>(item.data.size() + 8));
    b.item(static_cast<uint32_t>(item.data.size()));
    b.data.insert(b.data.end(), item.data.begin(), item.data.end());
    for (const auto& [element, value] : {std::pair<uint16_t, uint16_t>{0x0002, 1}, {0x0010, 16}, {0x0011, 16},
                                         {0x0100, 8}, {0x0101, 8}, {0x0102, 7}, {0x0103, 0}}) {
        if (element == 0x0010) b.explicitElement(0x0028, 0x0004, "CS", "MONOCHROME2 ");
        b.explicitHeader(0x0028, element, "US", 2).u16(value);
    }
    b.explicitHeader(0x6000, 0x0010, "US", 2).u16(8).explicitHeader(0x6000, 0x0011, "US", 2).u16(8);
    b.explicitHeader(0x6000, 0x0050, "SS", 4).u16(5).u16(5);
    b.explicitHeader(0x6000, 0x3000, "OW", 8);
    for (int i = 0; i < 8; ++i) b.u8(0x5A);
    b.explicitHeader(0x7FE0, 0x0010, "OB", 256);
    for (int i = 0; i < 256; ++i) b.u8(static_cast<uint8_t>(i / 2));
    return b.data;
}

TEST(AllocationFailure, OverlayPlanesAndRegions) {
    const std::vector<uint8_t> bytes = overlayAndRegionBytes();
    failEachAllocation("open viewer with overlay planes and regions", [&] {
        ViewerState state;
        std::vector<uint8_t> copy = bytes;
        Measurement m;
        m.x1 = m.y1 = 10;
        bool ok = false;
        {
            Armed armed;
            ok = loadDicomBytes(std::move(copy), state.file) && prepareViewerImage(state) && selectFrame(state, 0, true);
            if (ok) measure(state, m);
        }
        if (!ok) return std::string();
        return describe(state) + " planes " + std::to_string(state.overlayPlanes.planes.size()) + " regions " +
               std::to_string(state.ultrasoundRegions.size()) + " length " + std::to_string(m.length);
    });
    ViewerState viewer;
    ASSERT_TRUE(loadDicomBytes(bytes, viewer.file) && prepareViewerImage(viewer) && selectFrame(viewer, 0, true));
    ASSERT_EQ(viewer.overlayPlanes.planes.size(), 1u);
    ASSERT_EQ(viewer.ultrasoundRegions.size(), 1u);
    failEachAllocation("renderDisplayPixels with overlay planes", [&] {
        ViewerState state = viewer;
        state.overlayPlanes.maskFrame = -1;  // the mask is built again
        std::vector<uint32_t>().swap(state.displayPixels);
        {
            Armed armed;
            renderDisplayPixels(state);
        }
        return state.displayPixels.empty() ? std::string() : describe(state);
    });
}

TEST(AllocationFailure, MeasurementAndOverlayTexts) {
    ViewerState viewer = openViewer();
    Measurement m;
    m.kind = MeasurementKind::RectangleRoi;
    m.x0 = 10;
    m.y0 = 10;
    m.x1 = 60;
    m.y1 = 40;
    measure(viewer, m);
    ASSERT_TRUE(m.hasStats);
    viewer.measurements[0].push_back(m);
    const ViewLayout layout = computeLayout(viewer, 400, 400);
    using TextOf = std::function<std::u16string()>;
    const std::pair<const char*, TextOf> texts[] = {
        {"formatMeasurement", [&] { return formatMeasurement(viewer, m); }},
        {"overlayLine1", [&] { return overlayLine1(viewer, layout); }},
        {"overlayLine2", [&] { return overlayLine2(viewer); }},
        {"overlayLine3", [&] { return overlayLine3(viewer); }},
    };
    for (const auto& [name, textOf] : texts) {
        if (textOf().empty()) continue;  // nothing to show here, so nothing to allocate
        failEachAllocation(name, [&] {
            std::u16string text;
            {
                Armed armed;
                text = textOf();
            }
            return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
        });
    }
}

}  // namespace
}  // namespace velmora
