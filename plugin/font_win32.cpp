// The tags-view font: the built-in font, the "Font" section, and giving a font to the viewer.
#include <windows.h>

#include <cstring>

#include "plugin/font_settings.h"
#include "plugin/shell_win32.h"

namespace velmora {

namespace {

FontSettings settingsOf(const LOGFONTW& font) {
    FontSettings settings;
    settings.face = std::u16string(reinterpret_cast<const char16_t*>(font.lfFaceName));
    settings.height = font.lfHeight;
    settings.weight = font.lfWeight;
    settings.italic = font.lfItalic;
    settings.charSet = font.lfCharSet;
    return settings;
}

}  // namespace

LOGFONTW defaultFont(HWND window) {
    LOGFONTW font{};
    int pixelsPerInch = 96;
    if (HDC dc = GetDC(window)) {
        pixelsPerInch = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(window, dc);
    }
    font.lfHeight = -MulDiv(10, pixelsPerInch, 72);
    font.lfWeight = 400;
    font.lfCharSet = 1;
    font.lfQuality = 5;
    font.lfPitchAndFamily = 0x31;
    static constexpr wchar_t kFace[] = L"Consolas";
    std::memcpy(font.lfFaceName, kFace, sizeof kFace);
    return font;
}

LOGFONTW loadFontSettings(HWND window) {
    LOGFONTW font = defaultFont(window);
    // Without a "Face" this gives the built-in font back unchanged.
    const FontSettings read = readFontSettings(shellHost(), settingsOf(font));
    std::memset(font.lfFaceName, 0, sizeof(font.lfFaceName));
    const size_t units = read.face.size() < LF_FACESIZE - 1 ? read.face.size() : LF_FACESIZE - 1;
    std::memcpy(font.lfFaceName, read.face.data(), units * sizeof(char16_t));
    font.lfHeight = read.height;
    font.lfWeight = read.weight;
    font.lfItalic = read.italic;
    font.lfCharSet = read.charSet;
    font.lfUnderline = 0;
    font.lfStrikeOut = 0;
    return font;
}

void saveFontSettings(const LOGFONTW& font) { writeFontSettings(shellHost(), settingsOf(font)); }

void applyFont(ViewerState& state, const LOGFONTW& font) {
    HFONT created = CreateFontIndirectW(&font);
    if (created == nullptr) return;  // the font in use stays
    // A tags window not yet filled gets the font with its text (measuring a font costs the edit
    // control as much as laying out a page).
    if (state.tagsWindow != nullptr && !state.tagsTextPending) {
        SendMessageW(windowOf(state.tagsWindow), WM_SETFONT, reinterpret_cast<WPARAM>(created), TRUE);
    }
    if (state.textFont != nullptr) DeleteObject(static_cast<HFONT>(state.textFont));
    state.textFont = created;
}

}  // namespace velmora
