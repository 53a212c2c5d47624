#include "display/palettes.h"

#include "dicom/text.h"
#include "display/frame_render.h"
#include "display/viewer_host.h"
#include "display/window_level.h"

namespace velmora {

namespace {

std::vector<Palette> buildPalettes() {
    return {
        {u"Grayscale", {{0, 0, 0, 0}, {1, 255, 255, 255}}},
        {u"Hot", {{0, 0, 0, 0}, {0.33, 255, 0, 0}, {0.66, 255, 255, 0}, {1, 255, 255, 255}}},
        {u"Hot Iron (PET)",
         {{0, 0, 0, 0}, {0.2, 50, 0, 100}, {0.4, 180, 20, 60}, {0.6, 240, 100, 0}, {0.8, 255, 200, 40},
          {1, 255, 255, 255}}},
        {u"Jet",
         {{0, 0, 0, 128}, {0.125, 0, 0, 255}, {0.375, 0, 255, 255}, {0.625, 255, 255, 0}, {0.875, 255, 0, 0},
          {1, 128, 0, 0}}},
        {u"Rainbow",
         {{0, 75, 0, 130}, {0.2, 0, 0, 255}, {0.4, 0, 200, 0}, {0.6, 255, 255, 0}, {0.8, 255, 128, 0},
          {1, 255, 0, 0}}},
        {u"Cool-Warm", {{0, 59, 76, 192}, {0.5, 221, 221, 221}, {1, 180, 4, 38}}},
        {u"Bone", {{0, 0, 0, 0}, {0.375, 84, 84, 116}, {0.75, 167, 199, 199}, {1, 255, 255, 255}}},
        {u"Viridis",
         {{0, 68, 1, 84}, {0.25, 59, 82, 139}, {0.5, 33, 145, 140}, {0.75, 94, 201, 98}, {1, 253, 231, 37}}},
    };
}

uint32_t interpolateChannel(int32_t from, int32_t to, double f) {
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<double>(to - from) * f + from + 0.5));
}

std::u16string paletteKey(const ViewerState& state) { return widenAscii(state.modality); }

}  // namespace

const std::vector<Palette>& paletteList() {
    // A function-local static is initialised exactly once, also when two threads race here.
    static const std::vector<Palette> palettes = buildPalettes();
    return palettes;
}

PaletteLookup paletteLookupTable(const Palette& palette) {
    PaletteLookup lookup{};
    const std::vector<PaletteStop>& stops = palette.stops;
    if (stops.empty()) return lookup;
    if (stops.size() == 1) {
        const PaletteStop& s = stops[0];
        lookup.fill(static_cast<uint32_t>(s.red * 65536 + s.green * 256 + s.blue));
        return lookup;
    }
    for (size_t i = 0; i < lookup.size(); ++i) {
        const double t = static_cast<double>(i) / 255.0;
        size_t j = 0;
        while (j + 2 < stops.size() && t > stops[j + 1].position) ++j;
        const PaletteStop& a = stops[j];
        const PaletteStop& b = stops[j + 1];
        double f = 0.0;
        if (b.position > a.position) {
            f = (t - a.position) / (b.position - a.position);
            if (f < 0.0) f = 0.0;
            if (f > 1.0) f = 1.0;
        }
        lookup[i] = interpolateChannel(a.red, b.red, f) * 65536u + interpolateChannel(a.green, b.green, f) * 256u +
                    interpolateChannel(a.blue, b.blue, f);
    }
    return lookup;
}

int32_t rememberedPalette(const ViewerHost* host, const std::string& modality) {
    const bool nuclear = modality == "PT" || modality == "NM";
    const std::u16string fallback = nuclear ? u"Hot Iron (PET)" : u"Grayscale";
    const std::u16string name = hostReadSettingText(host, u"Palette", widenAscii(modality), fallback, 128);
    const std::vector<Palette>& palettes = paletteList();
    for (size_t i = 0; i < palettes.size(); ++i) {
        if (palettes[i].name == name) return static_cast<int32_t>(i);
    }
    return 0;
}

void loadPaletteChoice(ViewerState& state) { state.paletteIndex = rememberedPalette(state.host, state.modality); }

void setPalette(ViewerState& state, int32_t index) {
    // Callers pass 0..7; anything else would index past the list, so it falls back to the first.
    if (index < 0 || index >= kPaletteCount) index = 0;
    state.paletteIndex = index;
    hostWriteSettingText(state, u"Palette", paletteKey(state), paletteList()[static_cast<size_t>(index)].name);
    renderDisplayPixels(state);
    hostRepaint(state);
}

}  // namespace velmora
