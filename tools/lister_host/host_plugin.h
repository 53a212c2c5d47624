#pragma once
// The plug-in library as the Lister sees it: its exports, looked up by their undecorated names,
// and the resources it holds, counted through its own import table.
#include <windows.h>

#include <cstdint>
#include <string>

namespace lister_host {

struct PluginExports {
    HMODULE module = nullptr;
    uintptr_t imageBase = 0;
    uintptr_t imageEnd = 0;
    void(__stdcall* getDetectString)(char*, int) = nullptr;
    HWND(__stdcall* load)(HWND, char*, int) = nullptr;
    HWND(__stdcall* loadW)(HWND, wchar_t*, int) = nullptr;
    int(__stdcall* loadNextW)(HWND, HWND, wchar_t*, int) = nullptr;
    void(__stdcall* closeWindow)(HWND) = nullptr;
    int(__stdcall* searchText)(HWND, char*, int) = nullptr;
    int(__stdcall* searchTextW)(HWND, wchar_t*, int) = nullptr;
    int(__stdcall* sendCommand)(HWND, int, int) = nullptr;
};

// Loads the library and finds its exports; false when the library cannot be loaded.
[[nodiscard]] bool loadPlugin(const std::wstring& path, PluginExports& plugin);

// Objects the plug-in created through its import table and has not yet released.
struct TrackedCounts {
    int patchedImports = 0;  // import slots redirected; 0 means nothing can be counted
    long gdiObjects = 0;     // fonts, bitmaps, brushes, pens, regions, memory DCs
    long windowDcs = 0;      // GetDC/GetWindowDC/GetDCEx without ReleaseDC
    long paintsOpen = 0;     // BeginPaint without EndPaint
    long paintsDone = 0;     // EndPaint calls so far (cine rate)
    long menus = 0;
    long fileHandles = 0;    // CreateFile / CreateFileMapping without CloseHandle
    long mappedViews = 0;
    long windowsCreated = 0;  // CreateWindowEx calls (for information)
};

// Redirects the plug-in's imports of the creating and releasing functions to counting wrappers.
void trackPluginImports(const PluginExports& plugin);
[[nodiscard]] TrackedCounts trackedCounts();
// One line per object still held: type and creating function.
[[nodiscard]] std::string trackedDetails();

}  // namespace lister_host
