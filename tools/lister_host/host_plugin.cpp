// Loading the plug-in and counting what it holds. The counting wrappers replace entries of the
// plug-in's import address table (PE/COFF, "Import Address Table"), so they see exactly the
// calls the plug-in makes and none of the host's or the system's own.
#include "host_plugin.h"

#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

namespace lister_host {
namespace {

struct Tracker {
    std::map<uintptr_t, const char*> gdi;
    std::map<uintptr_t, const char*> windowDcs;
    std::map<uintptr_t, const char*> files;
    std::map<uintptr_t, const char*> views;
    std::map<uintptr_t, const char*> menus;
    long paintsOpen = 0;
    long paintsDone = 0;
    long windowsCreated = 0;
    int patched = 0;
};

Tracker& tracker() {
    static Tracker t;
    return t;
}

// The plug-in opens and closes files on its decode-ahead worker thread too.
std::recursive_mutex& trackerLock() {
    static std::recursive_mutex lock;
    return lock;
}

uintptr_t key(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

void forget(std::map<uintptr_t, const char*>& from, const void* handle) {
    const std::lock_guard<std::recursive_mutex> hold(trackerLock());
    from.erase(key(handle));
}

template <typename H>
H remember(std::map<uintptr_t, const char*>& into, H handle, const char* what) {
    const std::lock_guard<std::recursive_mutex> hold(trackerLock());
    if (handle != nullptr && key(handle) != key(INVALID_HANDLE_VALUE)) into[key(handle)] = what;
    return handle;
}

// --- GDI objects ---
HDC WINAPI wCreateCompatibleDC(HDC dc) { return remember(tracker().gdi, CreateCompatibleDC(dc), "CreateCompatibleDC"); }
HDC WINAPI wCreateDCW(LPCWSTR a, LPCWSTR b, LPCWSTR c, const DEVMODEW* d) {
    return remember(tracker().gdi, CreateDCW(a, b, c, d), "CreateDCW");
}
HBITMAP WINAPI wCreateCompatibleBitmap(HDC dc, int w, int h) {
    return remember(tracker().gdi, CreateCompatibleBitmap(dc, w, h), "CreateCompatibleBitmap");
}
HBITMAP WINAPI wCreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section, DWORD offset) {
    return remember(tracker().gdi, CreateDIBSection(dc, info, usage, bits, section, offset), "CreateDIBSection");
}
HBITMAP WINAPI wCreateBitmap(int w, int h, UINT planes, UINT bpp, const void* bits) {
    return remember(tracker().gdi, CreateBitmap(w, h, planes, bpp, bits), "CreateBitmap");
}
HBITMAP WINAPI wCreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                               UINT usage) {
    return remember(tracker().gdi, CreateDIBitmap(dc, header, init, bits, info, usage), "CreateDIBitmap");
}
HFONT WINAPI wCreateFontIndirectW(const LOGFONTW* font) {
    return remember(tracker().gdi, CreateFontIndirectW(font), "CreateFontIndirectW");
}
HFONT WINAPI wCreateFontW(int h, int w, int e, int o, int weight, DWORD i, DWORD u, DWORD s, DWORD cs, DWORD op, DWORD cp,
                          DWORD q, DWORD pf, LPCWSTR face) {
    return remember(tracker().gdi, CreateFontW(h, w, e, o, weight, i, u, s, cs, op, cp, q, pf, face), "CreateFontW");
}
HBRUSH WINAPI wCreateSolidBrush(COLORREF colour) {
    return remember(tracker().gdi, CreateSolidBrush(colour), "CreateSolidBrush");
}
HBRUSH WINAPI wCreateBrushIndirect(const LOGBRUSH* brush) {
    return remember(tracker().gdi, CreateBrushIndirect(brush), "CreateBrushIndirect");
}
HBRUSH WINAPI wCreateHatchBrush(int hatch, COLORREF colour) {
    return remember(tracker().gdi, CreateHatchBrush(hatch, colour), "CreateHatchBrush");
}
HPEN WINAPI wCreatePen(int style, int width, COLORREF colour) {
    return remember(tracker().gdi, CreatePen(style, width, colour), "CreatePen");
}
HPEN WINAPI wCreatePenIndirect(const LOGPEN* pen) { return remember(tracker().gdi, CreatePenIndirect(pen), "CreatePenIndirect"); }
HPEN WINAPI wExtCreatePen(DWORD style, DWORD width, const LOGBRUSH* brush, DWORD count, const DWORD* styles) {
    return remember(tracker().gdi, ExtCreatePen(style, width, brush, count, styles), "ExtCreatePen");
}
HRGN WINAPI wCreateRectRgn(int a, int b, int c, int d) { return remember(tracker().gdi, CreateRectRgn(a, b, c, d), "CreateRectRgn"); }
HRGN WINAPI wCreateEllipticRgn(int a, int b, int c, int d) {
    return remember(tracker().gdi, CreateEllipticRgn(a, b, c, d), "CreateEllipticRgn");
}
BOOL WINAPI wDeleteObject(HGDIOBJ object) {
    forget(tracker().gdi, object);
    return DeleteObject(object);
}
BOOL WINAPI wDeleteDC(HDC dc) {
    forget(tracker().gdi, dc);
    return DeleteDC(dc);
}

// --- window DCs and painting ---
HDC WINAPI wGetDC(HWND window) { return remember(tracker().windowDcs, GetDC(window), "GetDC"); }
HDC WINAPI wGetWindowDC(HWND window) { return remember(tracker().windowDcs, GetWindowDC(window), "GetWindowDC"); }
HDC WINAPI wGetDCEx(HWND window, HRGN clip, DWORD flags) {
    return remember(tracker().windowDcs, GetDCEx(window, clip, flags), "GetDCEx");
}
int WINAPI wReleaseDC(HWND window, HDC dc) {
    forget(tracker().windowDcs, dc);
    return ReleaseDC(window, dc);
}
HDC WINAPI wBeginPaint(HWND window, PAINTSTRUCT* paint) {
    ++tracker().paintsOpen;
    return BeginPaint(window, paint);
}
BOOL WINAPI wEndPaint(HWND window, const PAINTSTRUCT* paint) {
    --tracker().paintsOpen;
    ++tracker().paintsDone;
    return EndPaint(window, paint);
}

// --- menus and windows ---
HMENU WINAPI wCreatePopupMenu() { return remember(tracker().menus, CreatePopupMenu(), "CreatePopupMenu"); }
HMENU WINAPI wCreateMenu() { return remember(tracker().menus, CreateMenu(), "CreateMenu"); }
BOOL WINAPI wDestroyMenu(HMENU menu) {
    forget(tracker().menus, menu);
    const BOOL done = DestroyMenu(menu);
    // Sub-menus attached to the menu go with it.
    const std::lock_guard<std::recursive_mutex> hold(trackerLock());
    std::map<uintptr_t, const char*>& menus = tracker().menus;
    for (auto it = menus.begin(); it != menus.end();) {
        it = IsMenu(reinterpret_cast<HMENU>(it->first)) ? std::next(it) : menus.erase(it);
    }
    return done;
}
HWND WINAPI wCreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR title, DWORD style, int x, int y, int w, int h,
                             HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
    ++tracker().windowsCreated;
    return CreateWindowExW(exStyle, className, title, style, x, y, w, h, parent, menu, instance, param);
}

// --- files ---
HANDLE WINAPI wCreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                           DWORD flags, HANDLE tmpl) {
    return remember(tracker().files, CreateFileW(name, access, share, security, disposition, flags, tmpl), "CreateFileW");
}
HANDLE WINAPI wCreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security, DWORD disposition,
                           DWORD flags, HANDLE tmpl) {
    return remember(tracker().files, CreateFileA(name, access, share, security, disposition, flags, tmpl), "CreateFileA");
}
HANDLE WINAPI wCreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD high, DWORD low,
                                  LPCWSTR name) {
    return remember(tracker().files, CreateFileMappingW(file, security, protect, high, low, name), "CreateFileMappingW");
}
LPVOID WINAPI wMapViewOfFile(HANDLE mapping, DWORD access, DWORD high, DWORD low, SIZE_T bytes) {
    return remember(tracker().views, MapViewOfFile(mapping, access, high, low, bytes), "MapViewOfFile");
}
BOOL WINAPI wUnmapViewOfFile(LPCVOID view) {
    forget(tracker().views, view);
    return UnmapViewOfFile(view);
}
BOOL WINAPI wCloseHandle(HANDLE handle) {
    forget(tracker().files, handle);
    return CloseHandle(handle);
}

struct Redirect {
    const char* name;
    void* wrapper;
};

template <typename F>
void* asPointer(F function) {
    return reinterpret_cast<void*>(function);
}

const Redirect kRedirects[] = {
    {"CreateCompatibleDC", asPointer(wCreateCompatibleDC)},
    {"CreateDCW", asPointer(wCreateDCW)},
    {"CreateCompatibleBitmap", asPointer(wCreateCompatibleBitmap)},
    {"CreateDIBSection", asPointer(wCreateDIBSection)},
    {"CreateBitmap", asPointer(wCreateBitmap)},
    {"CreateDIBitmap", asPointer(wCreateDIBitmap)},
    {"CreateFontIndirectW", asPointer(wCreateFontIndirectW)},
    {"CreateFontW", asPointer(wCreateFontW)},
    {"CreateSolidBrush", asPointer(wCreateSolidBrush)},
    {"CreateBrushIndirect", asPointer(wCreateBrushIndirect)},
    {"CreateHatchBrush", asPointer(wCreateHatchBrush)},
    {"CreatePen", asPointer(wCreatePen)},
    {"CreatePenIndirect", asPointer(wCreatePenIndirect)},
    {"ExtCreatePen", asPointer(wExtCreatePen)},
    {"CreateRectRgn", asPointer(wCreateRectRgn)},
    {"CreateEllipticRgn", asPointer(wCreateEllipticRgn)},
    {"DeleteObject", asPointer(wDeleteObject)},
    {"DeleteDC", asPointer(wDeleteDC)},
    {"GetDC", asPointer(wGetDC)},
    {"GetWindowDC", asPointer(wGetWindowDC)},
    {"GetDCEx", asPointer(wGetDCEx)},
    {"ReleaseDC", asPointer(wReleaseDC)},
    {"BeginPaint", asPointer(wBeginPaint)},
    {"EndPaint", asPointer(wEndPaint)},
    {"CreatePopupMenu", asPointer(wCreatePopupMenu)},
    {"CreateMenu", asPointer(wCreateMenu)},
    {"DestroyMenu", asPointer(wDestroyMenu)},
    {"CreateWindowExW", asPointer(wCreateWindowExW)},
    {"CreateFileW", asPointer(wCreateFileW)},
    {"CreateFileA", asPointer(wCreateFileA)},
    {"CreateFileMappingW", asPointer(wCreateFileMappingW)},
    {"MapViewOfFile", asPointer(wMapViewOfFile)},
    {"UnmapViewOfFile", asPointer(wUnmapViewOfFile)},
    {"CloseHandle", asPointer(wCloseHandle)},
};

void* findRedirect(const char* name) {
    for (const Redirect& r : kRedirects)
        if (std::strcmp(r.name, name) == 0) return r.wrapper;
    return nullptr;
}

template <typename T>
void assign(T& slot, FARPROC address) {
    slot = reinterpret_cast<T>(reinterpret_cast<void*>(address));
}

}  // namespace

bool loadPlugin(const std::wstring& path, PluginExports& plugin) {
    plugin = PluginExports{};
    plugin.module = LoadLibraryW(path.c_str());
    if (plugin.module == nullptr) return false;
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(plugin.module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(reinterpret_cast<const uint8_t*>(plugin.module) + dos->e_lfanew);
    plugin.imageBase = reinterpret_cast<uintptr_t>(plugin.module);
    plugin.imageEnd = plugin.imageBase + nt->OptionalHeader.SizeOfImage;
    assign(plugin.getDetectString, GetProcAddress(plugin.module, "ListGetDetectString"));
    assign(plugin.load, GetProcAddress(plugin.module, "ListLoad"));
    assign(plugin.loadW, GetProcAddress(plugin.module, "ListLoadW"));
    assign(plugin.loadNextW, GetProcAddress(plugin.module, "ListLoadNextW"));
    assign(plugin.closeWindow, GetProcAddress(plugin.module, "ListCloseWindow"));
    assign(plugin.searchText, GetProcAddress(plugin.module, "ListSearchText"));
    assign(plugin.searchTextW, GetProcAddress(plugin.module, "ListSearchTextW"));
    assign(plugin.sendCommand, GetProcAddress(plugin.module, "ListSendCommand"));
    return true;
}

void trackPluginImports(const PluginExports& plugin) {
    auto* base = reinterpret_cast<uint8_t*>(plugin.module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) return;
    for (auto* descriptor = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); descriptor->Name != 0;
         ++descriptor) {
        if (descriptor->OriginalFirstThunk == 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + descriptor->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            void* wrapper = findRedirect(reinterpret_cast<const char*>(byName->Name));
            if (wrapper == nullptr) continue;
            DWORD old = 0;
            if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old)) continue;
            slots->u1.Function = reinterpret_cast<uintptr_t>(wrapper);
            VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
            ++tracker().patched;
        }
    }
}

TrackedCounts trackedCounts() {
    const std::lock_guard<std::recursive_mutex> hold(trackerLock());
    const Tracker& t = tracker();
    TrackedCounts counts;
    counts.patchedImports = t.patched;
    counts.gdiObjects = static_cast<long>(t.gdi.size());
    counts.windowDcs = static_cast<long>(t.windowDcs.size());
    counts.paintsOpen = t.paintsOpen;
    counts.paintsDone = t.paintsDone;
    counts.menus = static_cast<long>(t.menus.size());
    counts.fileHandles = static_cast<long>(t.files.size());
    counts.mappedViews = static_cast<long>(t.views.size());
    counts.windowsCreated = t.windowsCreated;
    return counts;
}

std::string trackedDetails() {
    std::string text;
    const std::lock_guard<std::recursive_mutex> hold(trackerLock());
    const Tracker& t = tracker();
    for (const auto* table : {&t.gdi, &t.windowDcs, &t.files, &t.views, &t.menus})
        for (const auto& [handle, what] : *table) text += std::string("held ") + what + "\n";
    return text;
}

}  // namespace lister_host
