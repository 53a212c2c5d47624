// velmora render: the display pixels of one frame, as the viewer would show and copy them.
#include <cstdio>
#include <cstring>
#include <string>

#include "dicom/text.h"
#include "display/frame_render.h"
#include "display/palettes.h"
#include "display/window_level.h"
#include "tools/cli/cli_support.h"
#include "tools/cli/commands.h"
#include "tools/cli/png_write.h"

namespace velmora::cli {
namespace {

int renderUsage() {
    std::fputs("usage: velmora render FILE [--frame N] [--window CENTRE WIDTH | --preset NAME] [--palette NAME]"
               " [--invert] [--overlays] --out PNG\n",
               stderr);
    return 2;
}

}  // namespace

int runRender(int argc, char** argv) {
    const char* input = nullptr;
    const char* outPath = nullptr;
    const char* presetName = nullptr;
    const char* paletteName = nullptr;
    int32_t frameNumber = 0;
    bool haveWindow = false;
    double centre = 0.0;
    double width = 0.0;
    bool invert = false;
    bool overlays = false;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frame") == 0 && i + 1 < argc) {
            if (!parseInt(argv[++i], frameNumber)) return renderUsage();
        } else if (std::strcmp(argv[i], "--window") == 0 && i + 2 < argc) {
            if (!parseDouble(argv[i + 1], centre) || !parseDouble(argv[i + 2], width)) return renderUsage();
            haveWindow = true;
            i += 2;
        } else if (std::strcmp(argv[i], "--preset") == 0 && i + 1 < argc) {
            presetName = argv[++i];
        } else if (std::strcmp(argv[i], "--palette") == 0 && i + 1 < argc) {
            paletteName = argv[++i];
        } else if (std::strcmp(argv[i], "--invert") == 0) {
            invert = true;
        } else if (std::strcmp(argv[i], "--overlays") == 0) {
            overlays = true;
        } else if (std::strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            outPath = argv[++i];
        } else if (input == nullptr && argv[i][0] != '-') {
            input = argv[i];
        } else {
            return renderUsage();
        }
    }
    if (input == nullptr || outPath == nullptr || (haveWindow && presetName != nullptr)) return renderUsage();

    ViewerState state;
    if (const int status = openViewerAtFrame(input, frameNumber, state); status != 0) return status;

    if (haveWindow) {
        state.voiLut = -1;
        state.windowCentre = centre;
        state.windowWidth = width;
    }
    if (presetName != nullptr) {
        const std::u16string wanted = fromUtf8(presetName);
        bool found = false;
        for (const WindowPreset& preset : presetsForFrame(state.frameDisplay, state.modality)) {
            if (preset.name == wanted) {
                applyPreset(state, preset);
                found = true;
                break;
            }
        }
        if (!found) {
            std::fprintf(stderr, "velmora: no preset \"%s\" for modality \"%s\"\n", presetName, state.modality.c_str());
            return 1;
        }
    }
    if (paletteName != nullptr) {
        const std::u16string wanted = fromUtf8(paletteName);
        const std::vector<Palette>& palettes = paletteList();
        size_t index = 0;
        while (index < palettes.size() && palettes[index].name != wanted) ++index;
        if (index == palettes.size()) {
            std::fprintf(stderr, "velmora: no palette \"%s\"\n", paletteName);
            return 1;
        }
        state.paletteIndex = static_cast<int32_t>(index);
    }
    if (invert) state.inverted = !state.inverted;
    // The viewer shows overlay planes from the start; this command draws them only when asked.
    state.overlayPlanes.shown = overlays;
    renderDisplayPixels(state);

    if (!writePng(outPath, state.frame.width, state.frame.height, state.displayPixels)) {
        std::fprintf(stderr, "velmora: cannot write %s\n", outPath);
        return 1;
    }
    return 0;
}

}  // namespace velmora::cli
