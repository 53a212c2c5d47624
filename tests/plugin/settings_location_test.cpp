// Where the settings file lives, and the tags font as kept in it.
#include <gtest/gtest.h>

#include "plugin/font_settings.h"
#include "plugin/settings_location.h"
#include "support/memory_host.h"

namespace velmora {
namespace {

TEST(SettingsLocation, NextToThePluginWhenUsable) {
    EXPECT_EQ(settingsFileNextTo(u"C:\\TC\\Plugins\\Velmora.wlx64"), u"C:\\TC\\Plugins\\Velmora.ini");
    EXPECT_EQ(settingsFileNextTo(u"Velmora.wlx"), u"Velmora.ini");
    const SettingsLocation here = chooseSettingsLocation(u"C:\\TC\\Velmora.wlx64", true, u"C:\\Users\\u\\AppData");
    EXPECT_EQ(here.path, u"C:\\TC\\Velmora.ini");
    EXPECT_TRUE(here.folderToCreate.empty());
}

TEST(SettingsLocation, ApplicationDataFolderOtherwise) {
    const SettingsLocation there = chooseSettingsLocation(u"C:\\TC\\Velmora.wlx64", false, u"C:\\Users\\u\\AppData");
    EXPECT_EQ(there.path, u"C:\\Users\\u\\AppData\\Velmora\\Velmora.ini");
    EXPECT_EQ(there.folderToCreate, u"C:\\Users\\u\\AppData\\Velmora");
    // Without an application-data folder the file next to the plug-in is used anyway.
    const SettingsLocation fallback = chooseSettingsLocation(u"C:\\TC\\Velmora.wlx64", false, u"");
    EXPECT_EQ(fallback.path, u"C:\\TC\\Velmora.ini");
}

struct FontSettingsTest : ::testing::Test {
    void SetUp() override { memory::deleteSettingSection(u"Font"); }
    void TearDown() override { memory::deleteSettingSection(u"Font"); }
    static FontSettings builtIn() {
        FontSettings font;
        font.face = u"Consolas";
        font.height = -13;
        return font;
    }
};

TEST_F(FontSettingsTest, WithoutFaceTheBuiltInFont) {
    memory::writeSettingInt(u"Font", u"Height", -40);  // a height without a face has no effect
    const FontSettings font = readFontSettings(memory::host(), builtIn());
    EXPECT_EQ(font.face, u"Consolas");
    EXPECT_EQ(font.height, -13);
}

TEST_F(FontSettingsTest, RoundTripOfAllFiveKeys) {
    FontSettings font;
    font.face = u"Courier New";
    font.height = -13;
    font.weight = 700;
    font.italic = 1;
    font.charSet = 204;
    writeFontSettings(memory::host(), font);
    EXPECT_EQ(memory::readSettingText(u"Font", u"Height", u"", 16), u"-13");
    const FontSettings read = readFontSettings(memory::host(), builtIn());
    EXPECT_EQ(read.face, u"Courier New");
    EXPECT_EQ(read.height, -13);
    EXPECT_EQ(read.weight, 700);
    EXPECT_EQ(read.italic, 1);
    EXPECT_EQ(read.charSet, 204);
}

TEST_F(FontSettingsTest, DefaultsAndLowBytes) {
    memory::writeSettingText(u"Font", u"Face", u"Lucida Console");
    memory::writeSettingInt(u"Font", u"Italic", 0x101);
    memory::writeSettingInt(u"Font", u"CharSet", 0x1CC);
    const FontSettings read = readFontSettings(memory::host(), builtIn());
    EXPECT_EQ(read.height, -13) << "the built-in height";
    EXPECT_EQ(read.weight, 400);
    EXPECT_EQ(read.italic, 1);
    EXPECT_EQ(read.charSet, 0xCC);
}

TEST_F(FontSettingsTest, FaceReadWith32Units) {
    memory::writeSettingText(u"Font", u"Face", std::u16string(40, u'F'));
    EXPECT_EQ(readFontSettings(memory::host(), builtIn()).face.size(), 31u);
}

}  // namespace
}  // namespace velmora
