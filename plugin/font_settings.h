#pragma once
// The tags-view font as kept in the "Font" section of the settings file.
#include <cstdint>
#include <string>

#include "display/viewer_host.h"

namespace velmora {

inline constexpr size_t kFaceNameUnits = 32;  // face names hold at most 31 units

struct FontSettings {
    std::u16string face;  // empty: the built-in font
    int32_t height = 0;   // logical units; negative gives the character height
    int32_t weight = 400;
    uint8_t italic = 0;
    uint8_t charSet = 1;
};

// The font of the settings file; without a "Face" the built-in font `builtIn` unchanged.
[[nodiscard]] FontSettings readFontSettings(const ViewerHost& host, const FontSettings& builtIn);
// Writes all five keys, "Face" first.
void writeFontSettings(const ViewerHost& host, const FontSettings& font);

}  // namespace velmora
