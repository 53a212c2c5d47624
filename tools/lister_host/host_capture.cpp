// Window capture by BitBlt from the window's own DC after a synchronous repaint.
#include "host_capture.h"

#include <cstdio>
#include <cstring>

namespace lister_host {

bool captureWindow(HWND window, Picture& picture, bool repaint) {
    if (window == nullptr || !IsWindow(window)) return false;
    if (repaint) {
        InvalidateRect(window, nullptr, FALSE);
        UpdateWindow(window);
    }
    GdiFlush();
    RECT client{};
    GetClientRect(window, &client);
    picture.width = client.right;
    picture.height = client.bottom;
    if (picture.width <= 0 || picture.height <= 0) return false;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    const HDC windowDc = GetDC(window);
    const HDC memoryDc = CreateCompatibleDC(windowDc);
    const HBITMAP bitmap = CreateDIBSection(windowDc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool ok = false;
    if (memoryDc != nullptr && bitmap != nullptr) {
        const HGDIOBJ previous = SelectObject(memoryDc, bitmap);
        ok = BitBlt(memoryDc, 0, 0, picture.width, picture.height, windowDc, 0, 0, SRCCOPY) != FALSE;
        GdiFlush();
        SelectObject(memoryDc, previous);
        if (ok) {
            const auto* source = static_cast<const uint32_t*>(bits);
            picture.pixels.assign(source, source + static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
            for (uint32_t& p : picture.pixels) p &= 0x00FFFFFFu;
        }
    }
    if (bitmap != nullptr) DeleteObject(bitmap);
    if (memoryDc != nullptr) DeleteDC(memoryDc);
    ReleaseDC(window, windowDc);
    return ok;
}

void markWindow(HWND window, int x, int y, int size, COLORREF colour) {
    HDC dc = GetDC(window);
    if (dc == nullptr) return;
    HBRUSH brush = CreateSolidBrush(colour);
    const RECT square{x, y, x + size, y + size};
    if (brush != nullptr) {
        FillRect(dc, &square, brush);
        DeleteObject(brush);
    }
    GdiFlush();
    ReleaseDC(window, dc);
}

bool writeBmp(const std::wstring& path, const Picture& picture) {
    const size_t rowBytes = (static_cast<size_t>(picture.width) * 3 + 3) & ~size_t{3};
    const size_t imageBytes = rowBytes * static_cast<size_t>(picture.height);
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER header{};
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof file + sizeof header;
    file.bfSize = static_cast<DWORD>(file.bfOffBits + imageBytes);
    header.biSize = sizeof header;
    header.biWidth = picture.width;
    header.biHeight = picture.height;  // bottom-up
    header.biPlanes = 1;
    header.biBitCount = 24;
    header.biCompression = BI_RGB;
    header.biSizeImage = static_cast<DWORD>(imageBytes);
    std::vector<uint8_t> data(imageBytes, 0);
    for (int y = 0; y < picture.height; ++y) {
        uint8_t* row = data.data() + rowBytes * static_cast<size_t>(picture.height - 1 - y);
        for (int x = 0; x < picture.width; ++x) {
            const uint32_t p = picture.pixels[static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)];
            row[3 * x] = static_cast<uint8_t>(p);
            row[3 * x + 1] = static_cast<uint8_t>(p >> 8);
            row[3 * x + 2] = static_cast<uint8_t>(p >> 16);
        }
    }
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (out == nullptr) return false;
    bool ok = std::fwrite(&file, sizeof file, 1, out) == 1 && std::fwrite(&header, sizeof header, 1, out) == 1 &&
              std::fwrite(data.data(), 1, data.size(), out) == data.size();
    ok = std::fclose(out) == 0 && ok;
    return ok;
}

bool pictureFromPackedDib(const uint8_t* dib, size_t size, Picture& picture) {
    if (size < sizeof(BITMAPINFOHEADER)) return false;
    BITMAPINFOHEADER header;
    std::memcpy(&header, dib, sizeof header);
    if (header.biSize < sizeof header || header.biCompression != BI_RGB || header.biClrUsed != 0) return false;
    if (header.biBitCount != 32 && header.biBitCount != 24) return false;
    const bool bottomUp = header.biHeight > 0;
    picture.width = header.biWidth;
    picture.height = bottomUp ? header.biHeight : -header.biHeight;
    if (picture.width <= 0 || picture.height <= 0) return false;
    const size_t bytesPerPixel = header.biBitCount / 8u;
    const size_t rowBytes = (static_cast<size_t>(picture.width) * bytesPerPixel + 3) & ~size_t{3};
    if (size < header.biSize + rowBytes * static_cast<size_t>(picture.height)) return false;
    const uint8_t* pixels = dib + header.biSize;
    picture.pixels.resize(static_cast<size_t>(picture.width) * static_cast<size_t>(picture.height));
    for (int y = 0; y < picture.height; ++y) {
        const uint8_t* row = pixels + rowBytes * static_cast<size_t>(bottomUp ? picture.height - 1 - y : y);
        for (int x = 0; x < picture.width; ++x) {
            const uint8_t* p = row + bytesPerPixel * static_cast<size_t>(x);
            picture.pixels[static_cast<size_t>(y) * static_cast<size_t>(picture.width) + static_cast<size_t>(x)] =
                static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16;
        }
    }
    return true;
}

}  // namespace lister_host
