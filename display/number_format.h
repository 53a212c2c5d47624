#pragma once
// Numbers as the overlay and the measurement labels show them: never with an exponent (a window
// of 15000 reads "15000", not "1.5e+04"), and areas with their unit in superscript.
#include <string>

namespace velmora {

// Like printf("%.<significant>g") but without exponent: values of 10^significant and more print
// as whole numbers, small ones with as many decimals as their significant digits need (trailing
// zeros dropped). Not-a-number and infinities print as "-".
void appendPlainNumber(std::u16string& out, double value, int significant);
[[nodiscard]] std::u16string plainNumber(double value, int significant);

// An area of `squareMillimetres` as "12.5 mm²", from 100 mm² on as "3.25 cm²"; without a known
// pixel spacing the value is a pixel count area, "12.0 px²".
void appendArea(std::u16string& out, double area, bool millimetres);

}  // namespace velmora
