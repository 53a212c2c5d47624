// Marker images: finding the marker in a file's head, and which of its paths may be opened.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/marker.h"

namespace velmora {
namespace {

std::vector<uint8_t> bytesOf(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// A head with `prefix` bytes of padding, then the text.
std::vector<uint8_t> head(size_t prefix, const std::string& text) {
    std::vector<uint8_t> out(prefix, 0xAA);
    const std::vector<uint8_t> tail = bytesOf(text);
    out.insert(out.end(), tail.begin(), tail.end());
    return out;
}

TEST(FindMarker, ReadsPathAndFrameWherverItStands) {
    struct Case {
        size_t offset;
        std::string text;
        std::u16string path;
        int32_t frame;
    };
    const Case cases[] = {
        {6, "VLMRIMG1 C:\\scans\\ct.dcm|12\x89PNG", u"C:\\scans\\ct.dcm", 12},
        {41, "VLMRIMG1:D:/a.dcm|", u"D:/a.dcm", 0},          // no digit: frame 0
        {0, "VLMRIMG1 x|7abc", u"x", 7},
        {100, "VLMRIMG1 C:\\p\xC3\xA4th.dcm|3", u"C:\\p\u00E4th.dcm", 3},  // UTF-8
        {0, "VLMRIMG1 a|99999999999", u"a", INT32_MAX},     // digits beyond int32 saturate
        {0, "VLMRIMG1 a|b|5", u"a", 0},                      // the first "|" ends the path
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        MarkerRef marker;
        ASSERT_TRUE(findMarker(head(c.offset, c.text), marker));
        EXPECT_EQ(marker.path, c.path);
        EXPECT_EQ(marker.frame, c.frame);
    }
}

TEST(FindMarker, NotFound) {
    MarkerRef marker;
    EXPECT_FALSE(findMarker({}, marker));
    EXPECT_FALSE(findMarker(bytesOf("no marker here at all, none"), marker));
    EXPECT_FALSE(findMarker(bytesOf("VLMRIMG1 |3"), marker)) << "empty path";
    // The first occurrence has no "|" after it; a later complete one is not tried.
    EXPECT_FALSE(findMarker(bytesOf("VLMRIMG1 C:\\a.dcm"), marker));
    // The marker must start with at least 11 bytes of head left (m + 10 < n).
    EXPECT_FALSE(findMarker(bytesOf("VLMRIMG1 a"), marker));
    EXPECT_TRUE(findMarker(bytesOf("VLMRIMG1 a|"), marker));
}

TEST(FindMarker, LooksOnlyAtTheFirst8192Bytes) {
    MarkerRef marker;
    // The "|" lies beyond byte 8192.
    std::vector<uint8_t> bytes = head(8192 - 20, "VLMRIMG1 C:\\a-long-path.dcm|1");
    EXPECT_FALSE(findMarker(bytes, marker));
    bytes = head(8192 - 20, "VLMRIMG1 C:\\short|1");
    EXPECT_TRUE(findMarker(bytes, marker));
    EXPECT_EQ(marker.frame, 1);
}

TEST(IsLocalDrivePath, AcceptsDriveLetterPaths) {
    for (const std::u16string path : {u"C:\\scans\\ct.dcm", u"d:/a/b.dcm", u"Z:\\", u"C:\\..\\x.dcm",
                                      u"C:\\Console\\contest.dcm", u"C:\\com10\\lpt.dcm", u"C:\\x\\nul-ish.dcm"}) {
        EXPECT_TRUE(isLocalDrivePath(path)) << std::string(path.begin(), path.end());
    }
}

TEST(IsLocalDrivePath, RefusesNetworkDeviceAndRelativePaths) {
    const std::u16string refused[] = {
        u"\\\\server\\share\\ct.dcm",   // UNC
        u"//server/share/ct.dcm",      // UNC with forward slashes
        u"\\/server\\share\\ct.dcm",   // mixed separators still UNC
        u"\\\\?\\C:\\ct.dcm",          // Win32 file namespace
        u"\\\\?\\UNC\\server\\s\\x",   // the same for a share
        u"\\\\.\\PhysicalDrive0",      // device namespace
        u"\\??\\C:\\ct.dcm",           // NT object namespace
        u"\\scans\\ct.dcm",            // rooted on the current drive, which may be a share
        u"scans\\ct.dcm",              // relative to a current folder that may be a share
        u"C:ct.dcm",                   // drive-relative
        u"C:\\scans\\CON",             // DOS device names in any folder
        u"C:\\scans\\nul.dcm",
        u"C:\\scans\\Com1 .txt",
        u"C:\\lpt9\\x.dcm",
        u"C:\\scans\\CONOUT$",
        u"C:\\scans\\COM\u00B9",
        u"C:\\scans\\ct.dcm:stream",   // a stream name
        std::u16string(u"C:\\a\0\\\\server\\s", 16),  // an embedded NUL cuts the path
        u"1:\\x.dcm",
        u"C:",
        u"",
    };
    for (const std::u16string& path : refused) {
        EXPECT_FALSE(isLocalDrivePath(path)) << std::string(path.begin(), path.end());
    }
}

}  // namespace
}  // namespace velmora
