#include "plugin/font_settings.h"

namespace velmora {

FontSettings readFontSettings(const ViewerHost& host, const FontSettings& builtIn) {
    if (host.readSettingText == nullptr || host.readSettingInt == nullptr) return builtIn;
    const std::u16string face = host.readSettingText(u"Font", u"Face", u"", kFaceNameUnits);
    if (face.empty()) return builtIn;
    FontSettings font = builtIn;
    font.face = face;
    font.height = host.readSettingInt(u"Font", u"Height", builtIn.height);
    font.weight = host.readSettingInt(u"Font", u"Weight", 400);
    font.italic = static_cast<uint8_t>(host.readSettingInt(u"Font", u"Italic", 0) & 0xFF);
    font.charSet = static_cast<uint8_t>(host.readSettingInt(u"Font", u"CharSet", 1) & 0xFF);
    return font;
}

void writeFontSettings(const ViewerHost& host, const FontSettings& font) {
    if (host.writeSettingText == nullptr || host.writeSettingInt == nullptr) return;
    host.writeSettingText(u"Font", u"Face", font.face.substr(0, kFaceNameUnits - 1));
    host.writeSettingInt(u"Font", u"Height", font.height);
    host.writeSettingInt(u"Font", u"Weight", font.weight);
    host.writeSettingInt(u"Font", u"Italic", font.italic);
    host.writeSettingInt(u"Font", u"CharSet", font.charSet);
}

}  // namespace velmora
