#pragma once
// A window's pixels and the clipboard's device-independent bitmap, written as BMP files.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace lister_host {

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<uint32_t> pixels;  // 0x00RRGGBB, top row first
};

// Repaints the window (invalidate, UpdateWindow) and copies its client area from its DC; with
// repaint false, copies what the window shows now, however it got there.
[[nodiscard]] bool captureWindow(HWND window, Picture& picture, bool repaint = true);
// Fills a square of the window's client area with a colour straight through its DC, without the
// window's knowledge: a later copy shows whether the window painted over it.
void markWindow(HWND window, int x, int y, int size, COLORREF colour);
[[nodiscard]] bool writeBmp(const std::wstring& path, const Picture& picture);
// A packed DIB (header + pixels, as CF_DIB holds it) of 24 or 32 bits without a colour table.
[[nodiscard]] bool pictureFromPackedDib(const uint8_t* dib, size_t size, Picture& picture);

}  // namespace lister_host
