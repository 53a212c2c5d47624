#include "plugin/marker.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "dicom/text.h"

namespace velmora {

namespace {

constexpr std::array<uint8_t, 8> kMarkerTag = {'V', 'L', 'M', 'R', 'I', 'M', 'G', '1'};

bool isSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

char16_t upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

bool sameName(std::u16string_view name, std::string_view reserved) {
    if (name.size() != reserved.size()) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        if (upper(name[i]) != static_cast<char16_t>(reserved[i])) return false;
    }
    return true;
}

// Windows maps these names, with any extension and trailing blanks or dots, to devices.
bool isDeviceName(std::u16string_view component) {
    size_t end = component.find(u'.');
    if (end == std::u16string_view::npos) end = component.size();
    std::u16string_view base = component.substr(0, end);
    while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
    static constexpr std::string_view kNames[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
    for (const std::string_view name : kNames) {
        if (sameName(base, name)) return true;
    }
    if (base.size() == 4 && (sameName(base.substr(0, 3), "COM") || sameName(base.substr(0, 3), "LPT"))) {
        const char16_t digit = base[3];
        // COM0-9, LPT0-9 and the superscript digits 1, 2 and 3 that Windows also accepts.
        return (digit >= u'0' && digit <= u'9') || digit == u'\u00B9' || digit == u'\u00B2' || digit == u'\u00B3';
    }
    return false;
}

}  // namespace

bool findMarker(const std::vector<uint8_t>& head, MarkerRef& marker) {
    const size_t n = std::min(head.size(), kMarkerHeadLimit);
    if (n <= 10) return false;
    const uint8_t* bytes = head.data();
    size_t m = 0;
    bool found = false;
    for (; m + 10 < n; ++m) {
        if (std::memcmp(bytes + m, kMarkerTag.data(), kMarkerTag.size()) == 0) {
            found = true;
            break;
        }
    }
    if (!found) return false;
    const size_t pathStart = m + 9;
    const uint8_t* bar = static_cast<const uint8_t*>(std::memchr(bytes + pathStart, '|', n - pathStart));
    if (bar == nullptr) return false;
    const size_t barAt = static_cast<size_t>(bar - bytes);
    std::u16string path =
        fromUtf8(std::string_view(reinterpret_cast<const char*>(bytes + pathStart), barAt - pathStart));
    if (path.empty()) return false;
    int64_t frame = 0;
    for (size_t i = barAt + 1; i < n && bytes[i] >= '0' && bytes[i] <= '9'; ++i) {
        frame = std::min<int64_t>(frame * 10 + (bytes[i] - '0'), INT32_MAX);
    }
    marker.path = std::move(path);
    marker.frame = static_cast<int32_t>(frame);
    return true;
}

bool isLocalDrivePath(std::u16string_view path) {
    if (path.size() < 3) return false;
    const char16_t drive = upper(path[0]);
    if (drive < u'A' || drive > u'Z' || path[1] != u':' || !isSeparator(path[2])) return false;
    size_t start = 3;
    while (start <= path.size()) {
        size_t end = start;
        while (end < path.size() && !isSeparator(path[end])) ++end;
        const std::u16string_view component = path.substr(start, end - start);
        for (const char16_t c : component) {
            // ':' would name a stream (or a device such as "C:\x\CON:"); control characters
            // and NUL never belong in a file name and cut the path short in the system calls.
            if (c == u':' || c < 0x20) return false;
        }
        if (isDeviceName(component)) return false;
        start = end + 1;
    }
    return true;
}

}  // namespace velmora
