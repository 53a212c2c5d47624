// Numbers of the overlay and the labels: no exponents, areas with a superscript unit.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "display/number_format.h"

namespace velmora {
namespace {

TEST(PlainNumber, NeverAnExponent) {
    struct Case {
        double value;
        int significant;
        const char16_t* text;
    };
    const Case cases[] = {
        {15000, 4, u"15000"},       // %.4g would print 1.5e+04
        {30000, 4, u"30000"},
        {1234567, 4, u"1234567"},
        {-600.25, 4, u"-600.2"},    // as %.4g where it has no exponent
        {40, 4, u"40"},
        {0.5, 4, u"0.5"},
        {1234.5, 4, u"1234"},
        {9999.7, 4, u"10000"},
        {0.000123456, 4, u"0.0001235"},  // %.4g: 0.0001235; below 1e-4 it would turn to 1.235e-05
        {0.0000123456, 4, u"0.00001235"},
        {-0.0, 4, u"0"},
        {0.0, 4, u"0"},
        {1e17, 4, u"100000000000000000"},
        {7, 4, u"7"},
        {2.5, 5, u"2.5"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plainNumber(c.value, c.significant), c.text) << c.value;
        const std::u16string text = plainNumber(c.value, c.significant);
        EXPECT_EQ(text.find(u'e'), std::u16string::npos) << c.value;
    }
}

TEST(PlainNumber, NotANumberAndInfinity) {
    EXPECT_EQ(plainNumber(std::numeric_limits<double>::quiet_NaN(), 4), u"-");
    EXPECT_EQ(plainNumber(std::numeric_limits<double>::infinity(), 4), u"-");
    EXPECT_EQ(plainNumber(-std::numeric_limits<double>::infinity(), 4), u"-");
}

TEST(PlainNumber, AppendsToWhatIsThere) {
    std::u16string out = u"C ";
    appendPlainNumber(out, 15000, 4);
    EXPECT_EQ(out, u"C 15000");
}

TEST(Area, UnitsWithSuperscript) {
    struct Case {
        double area;
        bool millimetres;
        const char16_t* text;
    };
    const Case cases[] = {
        {6, false, u"6.0 px\u00B2"},
        {2000, false, u"2000.0 px\u00B2"},  // pixels never turn into centimetres
        {0.5, true, u"0.5 mm\u00B2"},
        {99.94, true, u"99.9 mm\u00B2"},
        {100, true, u"1.00 cm\u00B2"},
        {1234.5, true, u"12.35 cm\u00B2"},
    };
    for (const Case& c : cases) {
        std::u16string out;
        appendArea(out, c.area, c.millimetres);
        EXPECT_EQ(out, c.text) << c.area;
    }
}

}  // namespace
}  // namespace velmora
