// velmora view: the image window's picture without text: background and the scaled frame.
#include <cstdio>
#include <cstring>
#include <string>

#include "display/image_scaling.h"
#include "display/view_layout.h"
#include "tools/cli/cli_support.h"
#include "tools/cli/commands.h"
#include "tools/cli/png_write.h"

namespace velmora::cli {
namespace {

int viewUsage() {
    std::fputs("usage: velmora view FILE --client WxH [--size-mode 0|1|2] [--scroll Y] [--frame N] --out PNG\n",
               stderr);
    return 2;
}

bool parseClientSize(const char* text, int32_t& width, int32_t& height) {
    const char* cross = std::strchr(text, 'x');
    if (cross == nullptr) return false;
    const std::string left(text, static_cast<size_t>(cross - text));
    // A window is never larger than the screen; this keeps a mistyped size from allocating gigabytes.
    return parseInt(left.c_str(), width) && parseInt(cross + 1, height) && width > 0 && height > 0 &&
           width <= 16384 && height <= 16384;
}

}  // namespace

int runView(int argc, char** argv) {
    const char* input = nullptr;
    const char* outPath = nullptr;
    int32_t clientWidth = 0;
    int32_t clientHeight = 0;
    int32_t sizeMode = -1;
    int32_t scroll = 0;
    int32_t frameNumber = 0;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--client") == 0 && i + 1 < argc) {
            if (!parseClientSize(argv[++i], clientWidth, clientHeight)) return viewUsage();
        } else if (std::strcmp(argv[i], "--size-mode") == 0 && i + 1 < argc) {
            if (!parseInt(argv[++i], sizeMode) || sizeMode < 0 || sizeMode > 2) return viewUsage();
        } else if (std::strcmp(argv[i], "--scroll") == 0 && i + 1 < argc) {
            if (!parseInt(argv[++i], scroll)) return viewUsage();
        } else if (std::strcmp(argv[i], "--frame") == 0 && i + 1 < argc) {
            if (!parseInt(argv[++i], frameNumber)) return viewUsage();
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            outPath = argv[++i];
        } else if (input == nullptr && argv[i][0] != '-') {
            input = argv[i];
        } else {
            return viewUsage();
        }
    }
    if (input == nullptr || outPath == nullptr || clientWidth <= 0) return viewUsage();

    ViewerState state;
    if (const int status = openViewerAtFrame(input, frameNumber, state); status != 0) return status;
    if (sizeMode >= 0) state.sizeMode = sizeModeFromSetting(sizeMode);  // the stored numbers
    state.scrollY = scroll;

    const ViewLayout layout = computeLayout(state, clientWidth, clientHeight);
    clampScroll(state, layout);
    PixelImage canvas;
    if (!composeView(state, layout, canvas)) {
        std::fprintf(stderr, "velmora: a %dx%d view cannot be allocated\n", static_cast<int>(clientWidth),
                     static_cast<int>(clientHeight));
        return 1;
    }
    if (!writePng(outPath, canvas.width, canvas.height, canvas.pixels)) {
        std::fprintf(stderr, "velmora: cannot write %s\n", outPath);
        return 1;
    }
    return 0;
}

}  // namespace velmora::cli
