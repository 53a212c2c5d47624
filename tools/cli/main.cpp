// velmora: command-line front end over the portable core.
#include <cstdio>
#include <cstring>
#include <new>

#include "tools/cli/commands.h"

namespace {

int usage() {
    std::fputs(
        "usage: velmora tags FILE\n"
        "       velmora frame FILE [--frame N] --out PATH [--stored PATH]\n"
        "       velmora render FILE [--frame N] [--window CENTRE WIDTH | --preset NAME] [--palette NAME]"
        " [--invert] [--overlays] --out PNG\n"
        "       velmora view FILE --client WxH [--size-mode 0|1|2] [--scroll Y] [--frame N] --out PNG\n"
        "       velmora thumbnail FILE --size WxH [--frame N] --out PNG\n"
        "       velmora fields FILE\n"
        "       velmora measure FILE [--frame N] (--distance | --ellipse | --rectangle) X0 Y0 X1 Y1\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const char* command = argv[1];
    try {
        if (std::strcmp(command, "tags") == 0) return velmora::cli::runTags(argc - 2, argv + 2);
        if (std::strcmp(command, "frame") == 0) return velmora::cli::runFrame(argc - 2, argv + 2);
        if (std::strcmp(command, "render") == 0) return velmora::cli::runRender(argc - 2, argv + 2);
        if (std::strcmp(command, "view") == 0) return velmora::cli::runView(argc - 2, argv + 2);
        if (std::strcmp(command, "thumbnail") == 0) return velmora::cli::runThumbnail(argc - 2, argv + 2);
        if (std::strcmp(command, "fields") == 0) return velmora::cli::runFields(argc - 2, argv + 2);
        if (std::strcmp(command, "measure") == 0) return velmora::cli::runMeasure(argc - 2, argv + 2);
    } catch (const std::bad_alloc&) {
        std::fputs("velmora: out of memory\n", stderr);
        return 1;
    }
    return usage();
}
