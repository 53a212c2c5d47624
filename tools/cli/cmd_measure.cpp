// velmora measure: the label the viewer shows for a measurement between two image positions.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "dicom/text.h"
#include "display/measurement.h"
#include "tools/cli/cli_support.h"
#include "tools/cli/commands.h"

namespace velmora::cli {
namespace {

int measureUsage() {
    std::fputs("usage: velmora measure FILE [--frame N] (--distance | --ellipse | --rectangle) X0 Y0 X1 Y1\n", stderr);
    return 2;
}

}  // namespace

int runMeasure(int argc, char** argv) {
    const char* input = nullptr;
    int32_t frameNumber = 0;
    bool haveShape = false;
    Measurement m;
    double points[4] = {0, 0, 0, 0};
    for (int i = 0; i < argc; ++i) {
        const bool distance = std::strcmp(argv[i], "--distance") == 0;
        const bool ellipse = std::strcmp(argv[i], "--ellipse") == 0;
        const bool rectangle = std::strcmp(argv[i], "--rectangle") == 0;
        if (std::strcmp(argv[i], "--frame") == 0 && i + 1 < argc) {
            if (!parseInt(argv[++i], frameNumber)) return measureUsage();
        } else if ((distance || ellipse || rectangle) && i + 4 < argc && !haveShape) {
            for (int k = 0; k < 4; ++k) {
                if (!parseDouble(argv[i + 1 + k], points[k]) || !std::isfinite(points[k])) return measureUsage();
            }
            m.kind = distance ? MeasurementKind::Distance
                              : (ellipse ? MeasurementKind::EllipseRoi : MeasurementKind::RectangleRoi);
            haveShape = true;
            i += 4;
        } else if (input == nullptr && argv[i][0] != '-') {
            input = argv[i];
        } else {
            return measureUsage();
        }
    }
    if (input == nullptr || !haveShape) return measureUsage();

    ViewerState state;
    if (const int status = openViewerAtFrame(input, frameNumber, state); status != 0) return status;
    // The viewer's points never leave the frame: the mouse position is limited to it.
    const double width = std::max(0, state.frame.width);
    const double height = std::max(0, state.frame.height);
    m.x0 = std::clamp(points[0], 0.0, width);
    m.y0 = std::clamp(points[1], 0.0, height);
    m.x1 = std::clamp(points[2], 0.0, width);
    m.y1 = std::clamp(points[3], 0.0, height);
    measure(state, m);
    std::string text = toUtf8(formatMeasurement(state, m));
    text += '\n';
    std::fputs(text.c_str(), stdout);
    return 0;
}

}  // namespace velmora::cli
