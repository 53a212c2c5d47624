#include "display/number_format.h"

#include <cmath>

#include "dicom/text_format.h"

namespace velmora {

void appendPlainNumber(std::u16string& out, double value, int significant) {
    if (!std::isfinite(value)) {
        out += u'-';
        return;
    }
    if (significant < 1) significant = 1;
    if (significant > 15) significant = 15;
    const double magnitude = std::fabs(value);
    if (magnitude == 0.0) {
        out += u'0';
        return;
    }
    const double limit = std::pow(10.0, significant);
    if (magnitude >= limit) {
        // Beyond what a double holds exactly as a whole number the digits would be noise.
        if (magnitude < 1e18) {
            appendFixed(out, std::round(value), 0);
        } else {
            appendGeneral(out, value, significant);
        }
        return;
    }
    // printf's %g chooses the exponent form below 1e-4; fixed decimals say the same here.
    const int exponent = static_cast<int>(std::floor(std::log10(magnitude)));
    int decimals = significant - 1 - exponent;
    if (decimals < 0) decimals = 0;
    if (decimals > 17) decimals = 17;
    std::u16string text;
    appendFixed(text, value, decimals);
    if (text.find(u'.') != std::u16string::npos) {
        while (!text.empty() && text.back() == u'0') text.pop_back();
        if (!text.empty() && text.back() == u'.') text.pop_back();
    }
    if (text == u"-0") text = u"0";
    out += text;
}

std::u16string plainNumber(double value, int significant) {
    std::u16string out;
    appendPlainNumber(out, value, significant);
    return out;
}

void appendArea(std::u16string& out, double area, bool millimetres) {
    if (!millimetres) {
        appendFixed(out, area, 1);
        out += u" px\u00B2";
        return;
    }
    if (std::fabs(area) >= 100.0) {
        appendFixed(out, area / 100.0, 2);
        out += u" cm\u00B2";
        return;
    }
    appendFixed(out, area, 1);
    out += u" mm\u00B2";
}

}  // namespace velmora
