// The corner texts: patient, study, series and instance, and the orientation letters from the
// direction cosines (DICOM PS3.3 C.7.6.2.1.1).
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "dicom/file_reader.h"
#include "display/overlay_corners.h"
#include "support/dicom_builder.h"

namespace velmora {
namespace {

using test::Bytes;

// The letter of a direction, computed here on its own: each axis contributes its letter, and
// the axis with the largest share names the direction (x to the patient's left, y to the
// posterior, z to the head).
std::u16string expectedLetter(double x, double y, double z) {
    const std::array<double, 3> v{x, y, z};
    const std::array<std::array<const char16_t*, 2>, 3> letters{{{u"L", u"R"}, {u"P", u"A"}, {u"H", u"F"}}};
    size_t best = 0;
    for (size_t i = 1; i < 3; ++i) {
        if (std::fabs(v[i]) > std::fabs(v[best])) best = i;
    }
    return v[best] > 0 ? letters[best][0] : letters[best][1];
}

TEST(OrientationLetters, StandardPlanesAndObliques) {
    const double s = std::sqrt(0.5);
    const std::array<double, 6> cases[] = {
        {1, 0, 0, 0, 1, 0},          // axial: left to the right edge, posterior at the bottom
        {0, 1, 0, 0, 0, -1},         // sagittal
        {1, 0, 0, 0, 0, -1},         // coronal
        {-1, 0, 0, 0, -1, 0},        // axial seen from below, rotated
        {0.9, 0.3, 0.1, -0.2, 0.8, -0.55},  // oblique, nearest axial
        {0.2, 0.95, 0.2, 0.1, -0.2, -0.97}, // oblique, nearest sagittal
        {s, 0, s + 1e-9, 0, 1, 0},   // tilted 45 degrees: the larger share wins
    };
    for (const auto& c : cases) {
        const OrientationLetters letters = orientationLetters(c);
        EXPECT_EQ(letters.right, expectedLetter(c[0], c[1], c[2]));
        EXPECT_EQ(letters.left, expectedLetter(-c[0], -c[1], -c[2]));
        EXPECT_EQ(letters.bottom, expectedLetter(c[3], c[4], c[5]));
        EXPECT_EQ(letters.top, expectedLetter(-c[3], -c[4], -c[5]));
    }
    // The usual reading of the three planes, spelled out.
    const OrientationLetters axial = orientationLetters({1, 0, 0, 0, 1, 0});
    EXPECT_EQ(axial.left + axial.right + axial.top + axial.bottom, u"RLAP");
    const OrientationLetters sagittal = orientationLetters({0, 1, 0, 0, 0, -1});
    EXPECT_EQ(sagittal.left + sagittal.right + sagittal.top + sagittal.bottom, u"APHF");
    const OrientationLetters coronal = orientationLetters({1, 0, 0, 0, 0, -1});
    EXPECT_EQ(coronal.left + coronal.right + coronal.top + coronal.bottom, u"RLHF");
    // A zero vector names no direction: no letters at all.
    const OrientationLetters none = orientationLetters({0, 0, 0, 0, 1, 0});
    EXPECT_TRUE(none.left.empty() && none.right.empty() && none.top.empty() && none.bottom.empty());
}

TEST(CornerTexts, NamesAndDates) {
    EXPECT_EQ(readablePersonName(u"Doe^John^Paul^Dr^Jr"), u"Dr Doe, John Paul, Jr");
    EXPECT_EQ(readablePersonName(u"Doe^John"), u"Doe, John");
    EXPECT_EQ(readablePersonName(u"Doe"), u"Doe");
    EXPECT_EQ(readablePersonName(u"^John"), u"John");
    EXPECT_EQ(readablePersonName(u"Yamada^Tarou=\u5C71\u7530^\u592A\u90CE"), u"Yamada, Tarou");
    EXPECT_EQ(readablePersonName(u""), u"");
    EXPECT_EQ(readableDate(u"20240305"), u"2024-03-05");
    EXPECT_EQ(readableDate(u"2024030"), u"2024030");
    EXPECT_EQ(readableDate(u"2024.03.05"), u"2024.03.05");
}

Bytes& text(Bytes& b, uint16_t group, uint16_t element, const char* vr, std::string value) {
    if (value.size() % 2 != 0) value.push_back(' ');
    b.explicitElement(group, element, vr, value);
    return b;
}

TEST(CornerTexts, FromTheFile) {
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    text(b, 0x0008, 0x0020, "DA", "20240305");
    text(b, 0x0008, 0x1030, "LO", "CT HEAD");
    text(b, 0x0008, 0x103E, "LO", "AXIAL 5MM");
    text(b, 0x0010, 0x0010, "PN", "Doe^Jane");
    text(b, 0x0010, 0x0020, "LO", "PID-77");
    text(b, 0x0020, 0x0011, "IS", "3");
    text(b, 0x0020, 0x0013, "IS", "45");
    text(b, 0x0020, 0x0037, "DS", "1\\0\\0\\0\\0\\-1");
    ViewerState state;
    ASSERT_TRUE(loadDicomBytes(b.data, state.file));
    const OverlayCorners corners = overlayCorners(state);
    EXPECT_EQ(corners.topRight, (std::vector<std::u16string>{u"Doe, Jane", u"ID PID-77"}));
    EXPECT_EQ(corners.bottomRight, (std::vector<std::u16string>{u"2024-03-05  CT HEAD", u"AXIAL 5MM", u"Se 3  Im 45"}));
    EXPECT_EQ(corners.letters.left + corners.letters.right + corners.letters.top + corners.letters.bottom, u"RLHF");
}

TEST(CornerTexts, PlaneOrientationOfTheFrame) {
    // A multi-frame file: the shared functional groups hold the Plane Orientation (0020,9116).
    Bytes b = test::part10("1.2.840.10008.1.2.1");
    b.explicitHeader(0x5200, 0x9229, "SQ", 0xFFFFFFFFu).item(0xFFFFFFFFu);
    b.explicitHeader(0x0020, 0x9116, "SQ", 0xFFFFFFFFu).item(0xFFFFFFFFu);
    text(b, 0x0020, 0x0037, "DS", "0\\1\\0\\0\\0\\-1");
    b.itemEnd().sequenceEnd().itemEnd().sequenceEnd();
    ViewerState state;
    ASSERT_TRUE(loadDicomBytes(b.data, state.file));
    const OverlayCorners corners = overlayCorners(state);
    EXPECT_TRUE(corners.topRight.empty());
    EXPECT_TRUE(corners.bottomRight.empty());
    EXPECT_EQ(corners.letters.left + corners.letters.right + corners.letters.top + corners.letters.bottom, u"APHF");
}

TEST(CornerTexts, DamagedOrMissingOrientation) {
    for (const char* value : {"1\\0\\0\\0\\1", "a\\b\\c\\d\\e\\f", "0\\0\\0\\0\\0\\0", ""}) {
        Bytes b = test::part10("1.2.840.10008.1.2.1");
        text(b, 0x0020, 0x0037, "DS", value);
        ViewerState state;
        ASSERT_TRUE(loadDicomBytes(b.data, state.file));
        const OverlayCorners corners = overlayCorners(state);
        EXPECT_TRUE(corners.letters.right.empty()) << value;
        EXPECT_TRUE(corners.letters.top.empty()) << value;
    }
    ViewerState plain;
    plain.isPlainImage = true;
    EXPECT_TRUE(overlayCorners(plain).topRight.empty());
}

}  // namespace
}  // namespace velmora
