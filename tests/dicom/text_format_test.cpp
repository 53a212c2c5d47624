// Number and text formatting of the listing and the overlay against the C library's printf.
#include "dicom/text_format.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "dicom/text.h"

namespace velmora {
namespace {

// Holds the number and text appenders to fixed expectations, comparing results as text. For
// doubles, the expected string comes from snprintf at run time, so the appenders must agree with
// the C library the test runs on. Integers, hex and widened bytes are compared with literals
// instead, collected in one string.
std::string printed(const char* format, double value) {
    // The longest result is the largest double under "%.2f": 309 digits, a point and two decimals,
    // 313 bytes with the terminator, so nothing is truncated.
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

TEST(TextFormat, NumbersAsPrintfPrintsThem) {
    // 0.5, 1.5 and 2.5 are exact ties at precision 0; half-to-even rounding prints 0, 2 and 2.
    // 9.999999951e9 carries through all seven digits of "%.7g" and becomes 1e+10.
    const double values[] = {0.0, -0.0, 0.1, 1.0 / 3.0, -2.5, 0.5, 1.5, 2.5, 65535.0, -32768.0, 1e21, 1.234567e-7,
                             123456789.125, 9.999999951e9, std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(), std::nan("")};
    struct Format {
        const char* printfFormat;
        bool fixed;
        int precision;
    };
    const Format formats[] = {{"%.7g", false, 7}, {"%.15g", false, 15}, {"%.4g", false, 4},
                              {"%.0f", true, 0},  {"%.2f", true, 2},    {"%.1f", true, 1}};
    for (const Format& f : formats) {
        for (double v : values) {
            std::u16string got;
            if (f.fixed)
                appendFixed(got, v, f.precision);
            else
                appendGeneral(got, v, f.precision);
            EXPECT_EQ(toUtf8(got), printed(f.printfFormat, v)) << f.printfFormat << " of " << v;
        }
    }
}

TEST(TextFormat, IntegersHexAndAscii) {
    std::u16string out;
    // INT64_MIN has no positive counterpart in int64_t, so plain negation before extracting digits
    // would overflow.
    appendInteger(out, INT64_MIN);
    out += u' ';
    appendUnsigned(out, UINT64_MAX);
    out += u' ';
    appendHex(out, 0x7FE0, 4);
    out += u' ';
    appendHex(out, 0xAB, 2);
    out += u' ';
    appendHex(out, 0x12345, 4);  // cut to four digits
    EXPECT_EQ(toUtf8(out), "-9223372036854775808 18446744073709551615 7FE0 AB 2345");
    std::u16string ascii;
    appendAscii(ascii, "A\xE9");
    EXPECT_EQ(ascii, std::u16string(u"A\xFFE9"));  // sign-extended, as widenAscii does
    EXPECT_EQ(ascii, widenAscii("A\xE9"));
}

}  // namespace
}  // namespace velmora
