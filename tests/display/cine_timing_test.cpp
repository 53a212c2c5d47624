// Cine timing: which recorded attribute sets each frame's time, and the rate a playback achieved.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dicom/file_reader.h"
#include "display/cine_timing.h"
#include "support/dicom_builder.h"

namespace velmora {
namespace {

struct Timed {
    const char* name;
    std::vector<std::pair<uint32_t, std::string>> attributes;  // (group << 16 | element, DS/IS text)
    int32_t frames;
    CineTimingSource source;
    std::vector<double> frameTimes;
};

DicomFile fileWith(const std::vector<std::pair<uint32_t, std::string>>& attributes) {
    test::Bytes b = test::part10("1.2.840.10008.1.2.1");
    for (const auto& [tag, value] : attributes) {
        std::string text = value;
        if (text.size() % 2 != 0) text += ' ';
        const uint16_t group = static_cast<uint16_t>(tag >> 16);
        const uint16_t element = static_cast<uint16_t>(tag & 0xFFFF);
        b.explicitElement(group, element, tag == 0x00082144 || tag == 0x00180040 ? "IS" : "DS", text);
    }
    b.explicitElement(0x0028, 0x0010, "US", std::string("\x02\x00", 2));
    DicomFile file;
    EXPECT_TRUE(loadDicomBytes(b.data, file));
    return file;
}

TEST(CineTiming, RulesInOrder) {
    constexpr uint32_t kVector = 0x00181065, kFrameTime = 0x00181063, kRecommended = 0x00082144, kCine = 0x00180040;
    const Timed cases[] = {
        {"vector: each frame until the next, the last as the one before", {{kVector, "0\\40\\50\\60"}, {kFrameTime, "33"}}, 4,
         CineTimingSource::frameTimeVector, {40, 50, 60, 60}},
        {"vector longer than the frames", {{kVector, "0\\20\\30\\99"}}, 3, CineTimingSource::frameTimeVector, {20, 30, 30}},
        {"vector too short: frame time", {{kVector, "0\\40"}, {kFrameTime, "33.3"}}, 3, CineTimingSource::frameTime,
         {33.3, 33.3, 33.3}},
        {"vector with a zero increment: frame time", {{kVector, "0\\40\\0"}, {kFrameTime, "25"}}, 3,
         CineTimingSource::frameTime, {25, 25, 25}},
        {"frame time before the rates", {{kRecommended, "50"}, {kFrameTime, "40"}, {kCine, "5"}}, 2,
         CineTimingSource::frameTime, {40, 40}},
        {"recommended display frame rate", {{kRecommended, "25"}, {kCine, "5"}}, 2,
         CineTimingSource::recommendedDisplayFrameRate, {40, 40}},
        {"frame time 0: the rate", {{kRecommended, "20"}, {kFrameTime, "0"}}, 2,
         CineTimingSource::recommendedDisplayFrameRate, {50, 50}},
        {"cine rate", {{kCine, "8"}}, 2, CineTimingSource::cineRate, {125, 125}},
        {"negative and unreadable values pass on", {{kRecommended, "-3"}, {kFrameTime, "abc"}, {kCine, "4"}}, 2,
         CineTimingSource::cineRate, {250, 250}},
        {"nothing recorded", {}, 3, CineTimingSource::standard, {100, 100, 100}},
        {"one frame ignores a vector", {{kVector, "0"}}, 1, CineTimingSource::standard, {100}},
        {"bounds", {{kFrameTime, "0.01"}}, 1, CineTimingSource::frameTime, {kShortestCineFrameTime}},
        {"bounds, long", {{kCine, "0.00001"}}, 1, CineTimingSource::cineRate, {kLongestCineFrameTime}},
    };
    for (const Timed& c : cases) {
        const DicomFile file = fileWith(c.attributes);
        const CineTiming timing = readCineTiming(file, c.frames);
        EXPECT_EQ(timing.source, c.source) << c.name;
        ASSERT_EQ(timing.frameTimes.size(), c.frameTimes.size()) << c.name;
        for (size_t k = 0; k < c.frameTimes.size(); ++k) {
            EXPECT_NEAR(timing.frameTimes[k], c.frameTimes[k], 1e-9) << c.name << " frame " << k;
            EXPECT_EQ(cineFrameTime(timing, static_cast<int32_t>(k)), timing.frameTimes[k]);
        }
        EXPECT_EQ(cineFrameTime(timing, -1), 1000.0 / kDefaultCineRate) << c.name;
        EXPECT_EQ(cineFrameTime(timing, c.frames), 1000.0 / kDefaultCineRate) << c.name;
    }
}

TEST(CineTiming, LateFramesAreShownLateAndTheRateMeasured) {
    EXPECT_EQ(cineDelay(40.0, 0.0), 40.0);
    EXPECT_EQ(cineDelay(40.0, 15.0), 25.0);
    EXPECT_EQ(cineDelay(40.0, 90.0), 0.0) << "a late frame is due at once, the next one is not dropped";
    EXPECT_EQ(cineDelay(40.0, -5.0), 40.0);

    CineRateMeter meter;
    EXPECT_EQ(achievedCineRate(meter), 0.0);
    recordCineFrame(meter, 1000.0);
    EXPECT_EQ(achievedCineRate(meter), 0.0);
    for (int k = 1; k < 10; ++k) recordCineFrame(meter, 1000.0 + 40.0 * k);
    EXPECT_NEAR(achievedCineRate(meter), 25.0, 1e-9);
    // Past the window only the newest frames count: decoding slowed to 50 ms a frame.
    for (int k = 0; k < CineRateMeter::kWindow; ++k) recordCineFrame(meter, 2000.0 + 50.0 * k);
    EXPECT_NEAR(achievedCineRate(meter), 20.0, 1e-9);
}

}  // namespace
}  // namespace velmora
