// Calls a plug-in's ListGetPreviewBitmapW from several threads at once, as a file manager's
// thumbnail view does, while a viewer of the plug-in stays open on this (GUI) thread.
// Usage: preview_threads PLUGIN WIDTH HEIGHT OUTDIR VIEWERFILE FILE...
// Writes OUTDIR\<n>.ppm (binary P6) for file n, or OUTDIR\<n>.none when the plug-in gave null,
// and prints one line per file; exit status 1 when threads disagree, a bitmap is larger than
// asked for, or GDI objects or file handles made on the threads are left behind.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- What the plug-in makes on the preview threads and does not give back --------------------
// GetGuiResources reads 0 under wine, so the plug-in's own imports are redirected: every GDI
// object, device context and file handle made on a thread other than the GUI thread is held
// here until it is deleted or closed (by the plug-in, or by this host for the returned bitmap).

struct Held {
    std::mutex lock;
    std::map<void*, const char*> handles;
    DWORD guiThread = 0;
};

Held& held() {
    static Held h;
    return h;
}

void hold(void* handle, const char* what) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetCurrentThreadId() == held().guiThread) return;
    std::lock_guard<std::mutex> guard(held().lock);
    held().handles[handle] = what;
}

void release(void* handle) {
    std::lock_guard<std::mutex> guard(held().lock);
    held().handles.erase(handle);
}

HBITMAP WINAPI trackedCreateDIBSection(HDC dc, const BITMAPINFO* info, UINT usage, void** bits, HANDLE section,
                                       DWORD offset) {
    HBITMAP b = CreateDIBSection(dc, info, usage, bits, section, offset);
    hold(b, "DIB section");
    return b;
}
HDC WINAPI trackedCreateCompatibleDC(HDC dc) {
    HDC d = CreateCompatibleDC(dc);
    hold(d, "memory DC");
    return d;
}
HFONT WINAPI trackedCreateFontIndirectW(const LOGFONTW* font) {
    HFONT f = CreateFontIndirectW(font);
    hold(f, "font");
    return f;
}
HPEN WINAPI trackedCreatePen(int style, int width, COLORREF colour) {
    HPEN p = CreatePen(style, width, colour);
    hold(p, "pen");
    return p;
}
HBRUSH WINAPI trackedCreateSolidBrush(COLORREF colour) {
    HBRUSH b = CreateSolidBrush(colour);
    hold(b, "brush");
    return b;
}
BOOL WINAPI trackedDeleteObject(HGDIOBJ object) {
    release(object);
    return DeleteObject(object);
}
BOOL WINAPI trackedDeleteDC(HDC dc) {
    release(dc);
    return DeleteDC(dc);
}
HANDLE WINAPI trackedCreateFileW(const WCHAR* name, DWORD access, DWORD share, SECURITY_ATTRIBUTES* security,
                                 DWORD disposition, DWORD flags, HANDLE pattern) {
    HANDLE f = CreateFileW(name, access, share, security, disposition, flags, pattern);
    hold(f, "file handle");
    return f;
}
BOOL WINAPI trackedCloseHandle(HANDLE handle) {
    release(handle);
    return CloseHandle(handle);
}

struct Redirect {
    const char* name;
    void* wrapper;
};

const Redirect kRedirects[] = {
    {"CreateDIBSection", reinterpret_cast<void*>(&trackedCreateDIBSection)},
    {"CreateCompatibleDC", reinterpret_cast<void*>(&trackedCreateCompatibleDC)},
    {"CreateFontIndirectW", reinterpret_cast<void*>(&trackedCreateFontIndirectW)},
    {"CreatePen", reinterpret_cast<void*>(&trackedCreatePen)},
    {"CreateSolidBrush", reinterpret_cast<void*>(&trackedCreateSolidBrush)},
    {"DeleteObject", reinterpret_cast<void*>(&trackedDeleteObject)},
    {"DeleteDC", reinterpret_cast<void*>(&trackedDeleteDC)},
    {"CreateFileW", reinterpret_cast<void*>(&trackedCreateFileW)},
    {"CloseHandle", reinterpret_cast<void*>(&trackedCloseHandle)},
};

// Points the plug-in's import slots of the functions above at the wrappers; returns how many.
int redirectImports(HMODULE module) {
    auto* base = reinterpret_cast<uint8_t*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    int patched = 0;
    if (directory.VirtualAddress == 0) return patched;
    for (auto* d = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress); d->Name != 0; ++d) {
        if (d->OriginalFirstThunk == 0) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + d->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const char* name = reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
            for (const Redirect& r : kRedirects) {
                if (std::strcmp(r.name, name) != 0) continue;
                DWORD old = 0;
                if (!VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), PAGE_READWRITE, &old)) break;
                slots->u1.Function = reinterpret_cast<uintptr_t>(r.wrapper);
                VirtualProtect(&slots->u1.Function, sizeof(slots->u1.Function), old, &old);
                ++patched;
            }
        }
    }
    return patched;
}

using PreviewW = HBITMAP(WINAPI*)(WCHAR*, int, int, char*, int);
using ListLoadW = HWND(WINAPI*)(HWND, WCHAR*, int);
using ListCloseWindow = void(WINAPI*)(HWND);

struct Picture {
    bool present = false;
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    bool operator==(const Picture& other) const {
        return present == other.present && width == other.width && height == other.height && rgb == other.rgb;
    }
};

// The bitmap's pixels, top row first; the bitmap is deleted, as the host does.
Picture readBitmap(HBITMAP bitmap) {
    Picture picture;
    if (bitmap == nullptr) return picture;
    BITMAP info{};
    GetObjectW(bitmap, sizeof info, &info);
    picture.present = true;
    picture.width = info.bmWidth;
    picture.height = info.bmHeight;
    BITMAPINFO request{};
    request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    request.bmiHeader.biWidth = info.bmWidth;
    request.bmiHeader.biHeight = -info.bmHeight;
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    std::vector<unsigned char> bgra(static_cast<size_t>(info.bmWidth) * static_cast<size_t>(info.bmHeight) * 4);
    HDC dc = CreateCompatibleDC(nullptr);
    GetDIBits(dc, bitmap, 0, static_cast<UINT>(info.bmHeight), bgra.data(), &request, DIB_RGB_COLORS);
    DeleteDC(dc);
    release(bitmap);  // the host's to delete
    DeleteObject(bitmap);
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) {
        picture.rgb.push_back(bgra[i + 2]);
        picture.rgb.push_back(bgra[i + 1]);
        picture.rgb.push_back(bgra[i]);
    }
    return picture;
}

std::wstring widen(const char* text) {
    const int units = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    std::wstring out(static_cast<size_t>(units > 0 ? units : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), units);
    out.resize(wcslen(out.c_str()));
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 7) {
        std::fprintf(stderr, "usage: preview_threads PLUGIN WIDTH HEIGHT OUTDIR VIEWERFILE FILE...\n");
        return 2;
    }
    HMODULE plugin = LoadLibraryW(widen(argv[1]).c_str());
    if (plugin == nullptr) {
        std::fprintf(stderr, "cannot load %s\n", argv[1]);
        return 2;
    }
    auto preview = reinterpret_cast<PreviewW>(reinterpret_cast<void*>(GetProcAddress(plugin, "ListGetPreviewBitmapW")));
    auto load = reinterpret_cast<ListLoadW>(reinterpret_cast<void*>(GetProcAddress(plugin, "ListLoadW")));
    auto close = reinterpret_cast<ListCloseWindow>(reinterpret_cast<void*>(GetProcAddress(plugin, "ListCloseWindow")));
    if (preview == nullptr || load == nullptr || close == nullptr) {
        std::fprintf(stderr, "missing exports\n");
        return 2;
    }
    held().guiThread = GetCurrentThreadId();
    const int redirected = redirectImports(plugin);
    const int width = std::atoi(argv[2]);
    const int height = std::atoi(argv[3]);
    const std::string outDir = argv[4];
    std::vector<std::wstring> files;
    for (int i = 6; i < argc; ++i) files.push_back(widen(argv[i]));

    // A viewer open on this thread the whole time.
    HWND parent = CreateWindowExW(0, L"STATIC", L"lister", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr,
                                  nullptr, nullptr);
    std::wstring viewerFile = widen(argv[5]);
    HWND viewer = load(parent, viewerFile.data(), 0);
    const DWORD gdiBefore = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);

    constexpr int kThreads = 4;
    constexpr int kRounds = 3;
    std::vector<std::vector<Picture>> results(kThreads, std::vector<Picture>(files.size()));
    std::vector<std::thread> threads;
    std::atomic<int> finished{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                for (size_t k = 0; k < files.size(); ++k) {
                    // Each thread walks the files from a different start, so calls overlap on one file.
                    const size_t n = (k + static_cast<size_t>(t)) % files.size();
                    std::wstring name = files[n];
                    results[static_cast<size_t>(t)][n] = readBitmap(preview(name.data(), width, height, nullptr, 0));
                }
            }
            ++finished;
        });
    }
    // The GUI thread keeps its viewer alive and responsive while the threads work.
    while (finished.load() < kThreads) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(5);
    }
    for (std::thread& thread : threads) thread.join();
    const DWORD gdiAfter = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);

    int status = 0;
    for (size_t n = 0; n < files.size(); ++n) {
        const Picture& first = results[0][n];
        for (int t = 1; t < kThreads; ++t) {
            if (!(results[static_cast<size_t>(t)][n] == first)) {
                std::printf("file %zu: thread %d disagrees\n", n, t);
                status = 1;
            }
        }
        if (first.present && (first.width > width || first.height > height || first.width <= 0)) {
            std::printf("file %zu: %dx%d is larger than %dx%d\n", n, first.width, first.height, width, height);
            status = 1;
        }
        const std::string base = outDir + "\\" + std::to_string(n);
        if (!first.present) {
            std::FILE* none = std::fopen((base + ".none").c_str(), "wb");
            if (none != nullptr) std::fclose(none);
            std::printf("file %zu: none\n", n);
            continue;
        }
        std::FILE* out = std::fopen((base + ".ppm").c_str(), "wb");
        if (out == nullptr) return 2;
        std::fprintf(out, "P6\n%d %d\n255\n", first.width, first.height);
        std::fwrite(first.rgb.data(), 1, first.rgb.size(), out);
        std::fclose(out);
        std::printf("file %zu: %dx%d\n", n, first.width, first.height);
    }
    std::printf("viewer %s, GDI objects %lu before, %lu after\n", viewer != nullptr ? "open" : "not open",
                static_cast<unsigned long>(gdiBefore), static_cast<unsigned long>(gdiAfter));
    if (viewer == nullptr || gdiAfter > gdiBefore) status = 1;
    {
        std::lock_guard<std::mutex> guard(held().lock);
        std::printf("imports redirected %d, left behind by the threads %zu\n", redirected, held().handles.size());
        for (const auto& [handle, what] : held().handles) std::printf("left behind: %s\n", what);
        // Without the redirection the count above would prove nothing.
        if (redirected < 4 || !held().handles.empty()) status = 1;
    }
    if (viewer != nullptr) close(viewer);
    DestroyWindow(parent);
    FreeLibrary(plugin);
    return status;
}
