// Thumbnails for the host's thumbnail view. The host calls these from background threads, several
// at once and beside open viewers: nothing here touches a viewer, writes a setting or keeps state
// between calls (see display/thumbnail.h).
#include <windows.h>

#include <new>
#include <string>
#include <vector>

#include "display/thumbnail.h"
#include "plugin/marker.h"
#include "plugin/shell_win32.h"
#include "plugin/velmora.h"

namespace velmora {
namespace {

// Settings are only read on this path.
const ViewerHost& previewHost() {
    static const ViewerHost host = [] {
        ViewerHost h;
        h.readSettingInt = shellHost().readSettingInt;
        h.readSettingText = shellHost().readSettingText;
        return h;
    }();
    return host;
}

// A bottom-up 24-bit DIB section holding the thumbnail; the host owns and deletes it.
HBITMAP bitmapOf(const PixelImage& image) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = image.width;
    info.bmiHeader.biHeight = image.height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (bitmap == nullptr || bits == nullptr) {
        if (bitmap != nullptr) DeleteObject(bitmap);
        return nullptr;
    }
    const size_t stride = (static_cast<size_t>(image.width) * 3 + 3) & ~size_t{3};
    auto* rows = static_cast<uint8_t*>(bits);
    for (int32_t y = 0; y < image.height; ++y) {
        uint8_t* out = rows + static_cast<size_t>(image.height - 1 - y) * stride;
        const uint32_t* in = image.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(image.width);
        for (int32_t x = 0; x < image.width; ++x) {
            out[3 * x] = static_cast<uint8_t>(in[x]);
            out[3 * x + 1] = static_cast<uint8_t>(in[x] >> 8);
            out[3 * x + 2] = static_cast<uint8_t>(in[x] >> 16);
        }
    }
    GdiFlush();
    return bitmap;
}

HBITMAP previewOf(const std::u16string& path, int width, int height, const char* head, int headLength) {
    if (width <= 0 || height <= 0 || path.empty()) return nullptr;
    PixelImage thumbnail;
    if (renderThumbnail(path, kMiddleFrame, width, height, &previewHost(), thumbnail)) return bitmapOf(thumbnail);
    // Not DICOM: a marker image shows the frame of the file it names; other pictures get nothing
    // from this plug-in, so that their usual thumbnails stay.
    std::vector<uint8_t> bytes;
    if (head != nullptr && headLength > 0) {
        bytes.assign(head, head + (static_cast<size_t>(headLength) < kMarkerHeadLimit ? headLength : kMarkerHeadLimit));
    } else {
        bytes = readFileHead(path, kMarkerHeadLimit);
    }
    MarkerRef marker;
    if (!findMarker(bytes, marker) || !isLocalDrivePath(marker.path)) return nullptr;
    if (renderThumbnail(marker.path, marker.frame, width, height, &previewHost(), thumbnail) ||
        renderThumbnail(marker.path, kMiddleFrame, width, height, &previewHost(), thumbnail)) {
        return bitmapOf(thumbnail);
    }
    return nullptr;
}

}  // namespace
}  // namespace velmora

extern "C" {

HBITMAP WINAPI ListGetPreviewBitmapW(WCHAR* fileToLoad, int width, int height, char* contentBuffer,
                                     int contentLength) {
    try {
        if (fileToLoad == nullptr) return nullptr;
        return velmora::previewOf(std::u16string(reinterpret_cast<const char16_t*>(fileToLoad)), width, height,
                                  contentBuffer, contentLength);
    } catch (...) {
        return nullptr;
    }
}

HBITMAP WINAPI ListGetPreviewBitmap(char* fileToLoad, int width, int height, char* contentBuffer, int contentLength) {
    try {
        if (fileToLoad == nullptr) return nullptr;
        const int units = MultiByteToWideChar(CP_ACP, 0, fileToLoad, -1, nullptr, 0);
        if (units <= 0) return nullptr;
        std::wstring path(static_cast<size_t>(units), L'\0');
        if (MultiByteToWideChar(CP_ACP, 0, fileToLoad, -1, path.data(), units) != units) return nullptr;
        return ListGetPreviewBitmapW(path.data(), width, height, contentBuffer, contentLength);
    } catch (...) {
        return nullptr;
    }
}

}
