#pragma once
// The eight colour palettes and the 256-entry lookup table built from one of them.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "display/viewer_state.h"

namespace velmora {

struct PaletteStop {
    double position = 0.0;  // 0 to 1, increasing along the list
    int32_t red = 0;
    int32_t green = 0;
    int32_t blue = 0;
};

struct Palette {
    std::u16string name;
    std::vector<PaletteStop> stops;
};

inline constexpr int32_t kPaletteCount = 8;

// Process-wide and read-only; built once on first use, safely under concurrent first calls.
[[nodiscard]] const std::vector<Palette>& paletteList();

// Entry i is the palette's colour at i / 255 as 00RRGGBBh.
using PaletteLookup = std::array<uint32_t, 256>;
[[nodiscard]] PaletteLookup paletteLookupTable(const Palette& palette);

// The index of the palette remembered for the modality (section "Palette"); `host` may be null.
[[nodiscard]] int32_t rememberedPalette(const ViewerHost* host, const std::string& modality);
// Reads the palette remembered for the state's modality.
void loadPaletteChoice(ViewerState& state);
// Selects palette `index`, remembers it for the modality, re-renders and repaints.
void setPalette(ViewerState& state, int32_t index);

}  // namespace velmora
