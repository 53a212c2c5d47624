// velmora thumbnail: the picture a file manager's thumbnail view shows for the file.
#include <cstdio>
#include <cstring>

#include "dicom/text.h"
#include "display/thumbnail.h"
#include "tools/cli/cli_support.h"
#include "tools/cli/commands.h"
#include "tools/cli/png_write.h"

namespace velmora::cli {
namespace {

int thumbnailUsage() {
    std::fputs("usage: velmora thumbnail FILE --size WxH [--frame N] --out PNG\n", stderr);
    return 2;
}

}  // namespace

int runThumbnail(int argc, char** argv) {
    const char* input = nullptr;
    const char* outPath = nullptr;
    int32_t frame = kMiddleFrame;
    int32_t width = -1;
    int32_t height = -1;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frame") == 0 && i + 1 < argc) {
            if (!parseInt(argv[++i], frame) || frame < 0) return thumbnailUsage();
        } else if (std::strcmp(argv[i], "--size") == 0 && i + 1 < argc) {
            int w = 0, h = 0;
            char tail = 0;
            if (std::sscanf(argv[++i], "%dx%d%c", &w, &h, &tail) != 2) return thumbnailUsage();
            width = w;
            height = h;
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            outPath = argv[++i];
        } else if (input == nullptr && argv[i][0] != '-') {
            input = argv[i];
        } else {
            return thumbnailUsage();
        }
    }
    if (input == nullptr || outPath == nullptr || width < 0 || height < 0) return thumbnailUsage();
    PixelImage thumbnail;
    if (!renderThumbnail(fromUtf8(input), frame, width, height, nullptr, thumbnail)) {
        std::fprintf(stderr, "velmora: %s: no thumbnail\n", input);
        return 1;
    }
    if (!writePng(outPath, thumbnail.width, thumbnail.height, thumbnail.pixels)) {
        std::fprintf(stderr, "velmora: %s: cannot write\n", outPath);
        return 1;
    }
    return 0;
}

}  // namespace velmora::cli
