#include "display/value_readout.h"

#include <cmath>

#include "dicom/text_format.h"
#include "display/number_format.h"
#include "pixel/image/colour_models.h"
#include "pixel/image/grey_samples.h"

namespace velmora {

ImagePixel pixelUnderMouse(const ViewerState& state, const ViewLayout& layout, int32_t mouseX, int32_t mouseY) {
    ImagePixel pixel;
    if (!(layout.zoom > 0.0)) return pixel;
    const double x = std::floor((static_cast<double>(mouseX) - layout.imageLeft) / layout.zoom);
    const double y = std::floor((static_cast<double>(mouseY) - layout.offsetY + state.scrollY) / layout.zoom);
    if (!(x >= 0.0 && y >= 0.0 && x < state.frame.width && y < state.frame.height)) return pixel;
    pixel.inside = true;
    pixel.column = static_cast<int32_t>(x);
    pixel.row = static_cast<int32_t>(y);
    return pixel;
}

namespace {

void appendSample(std::u16string& out, double value) {
    // Stored values after an integral rescale are whole numbers; others keep their decimals.
    if (std::isfinite(value) && value == std::floor(value) && std::fabs(value) < 1e15) {
        appendInteger(out, static_cast<int64_t>(value));
    } else {
        appendPlainNumber(out, value, 5);
    }
}

std::u16string readoutText(const ViewerState& state, const ImagePixel& pixel) {
    const FrameBuffer& frame = state.frame;
    if (!pixel.inside || pixel.column < 0 || pixel.row < 0 || pixel.column >= frame.width ||
        pixel.row >= frame.height) {
        return {};
    }
    const size_t index = static_cast<size_t>(pixel.row) * static_cast<size_t>(frame.width) +
                         static_cast<size_t>(pixel.column);
    std::u16string line = u"x ";
    appendInteger(line, pixel.column);
    line += u"  y ";
    appendInteger(line, pixel.row);
    line += u"   ";
    if (frame.isColour) {
        if (index * 3 + 2 >= frame.rgb.size()) return {};
        if (frame.colourCellBytes != 0) {
            // More than 8 bits per sample: the stored values, as the file holds them.
            const bool ybr = state.image.photometricInterpretation == "YBR_FULL";
            const char16_t* names[3] = {ybr ? u"Y " : u"R ", ybr ? u"  Cb " : u"  G ", ybr ? u"  Cr " : u"  B "};
            for (size_t k = 0; k < 3; ++k) {
                uint32_t value = 0;
                if (!storedColourSample(frame, index * 3 + k, value)) return {};
                line += names[k];
                appendInteger(line, static_cast<int64_t>(value));
            }
            return line;
        }
        line += u"R ";
        appendInteger(line, frame.rgb[index * 3]);
        line += u"  G ";
        appendInteger(line, frame.rgb[index * 3 + 1]);
        line += u"  B ";
        appendInteger(line, frame.rgb[index * 3 + 2]);
        return line;
    }
    if (index >= greySampleCount(frame)) return {};
    appendSample(line, greySample(frame, index));
    if (!state.valueUnit.empty()) {
        line += u' ';
        line += state.valueUnit;
    }
    return line;
}

}  // namespace

std::u16string valueReadout(const ViewerState& state, const ImagePixel& pixel) {
    try {
        return readoutText(state, pixel);
    } catch (...) {
        return {};
    }
}

}  // namespace velmora
