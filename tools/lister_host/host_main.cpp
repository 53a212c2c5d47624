// lister_host: a stand-in for Total Commander's Lister that loads a Lister plug-in and drives it
// with actions given on the command line, in order. Every action prints one or more lines
// "name key=value ..." on standard output; the integration tests read them.
//
//   lister_host --plugin Velmora.wlx64 --size 800x600 --flags 0 --open FILE --key VK_TAB
//               --capture out.bmp --close
//
// Exit codes: 0 done; 2 usage; 10 the plug-in cannot be loaded; 11 an export an action needs is
// missing; 12 an action failed (file not written, no window); 3 the plug-in crashed.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "host_capture.h"
#include "host_input.h"
#include "host_measure.h"
#include "host_menu.h"
#include "host_plugin.h"
#include "host_settings_file.h"
#include "host_window.h"

namespace lister_host {
namespace {

PluginExports plugin;
ListerWindow lister;
int showFlags = 0;
int clientWidth = 800;
int clientHeight = 600;

constexpr int kExitUsage = 2;
constexpr int kExitNoPlugin = 10;
constexpr int kExitNoExport = 11;
constexpr int kExitFailed = 12;
constexpr int kExitCrash = 3;

[[noreturn]] void fail(int code, const std::string& message) {
    printLine("error " + message);
    std::fflush(stdout);
    ExitProcess(static_cast<UINT>(code));
}

std::string format(const char* pattern, ...) {
    char buffer[512];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(buffer, sizeof buffer, pattern, args);
    va_end(args);
    return buffer;
}

// A fault inside the plug-in's code is reported with its offset and ends the process, so a test
// sees which input crashed instead of a hang in the system's crash handling.
LONG CALLBACK faultHandler(EXCEPTION_POINTERS* info) {
    const DWORD code = info->ExceptionRecord->ExceptionCode;
    const bool fatal = code == EXCEPTION_ACCESS_VIOLATION || code == EXCEPTION_STACK_OVERFLOW ||
                       code == EXCEPTION_ILLEGAL_INSTRUCTION || code == EXCEPTION_INT_DIVIDE_BY_ZERO ||
                       code == EXCEPTION_PRIV_INSTRUCTION || code == EXCEPTION_ARRAY_BOUNDS_EXCEEDED ||
                       code == EXCEPTION_IN_PAGE_ERROR || code == 0xC0000409u || code == 0xC0000374u;
    const auto address = reinterpret_cast<uintptr_t>(info->ExceptionRecord->ExceptionAddress);
    if (fatal && address >= plugin.imageBase && address < plugin.imageEnd) {
        char line[128];
        std::snprintf(line, sizeof line, "crash code=0x%08lX offset=0x%llX", static_cast<unsigned long>(code),
                      static_cast<unsigned long long>(address - plugin.imageBase));
        std::fputs(line, stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), kExitCrash);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

LONG WINAPI unhandledFilter(EXCEPTION_POINTERS* info) {
    std::printf("crash code=0x%08lX unhandled\n", static_cast<unsigned long>(info->ExceptionRecord->ExceptionCode));
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), kExitCrash);
    return EXCEPTION_EXECUTE_HANDLER;
}

void requireExport(const void* function, const char* name) {
    if (function == nullptr) fail(kExitNoExport, std::string("missing-export ") + name);
}

void requireViewer() {
    if (lister.plugin == nullptr) fail(kExitFailed, "no-viewer (open a file first)");
}

void ensureLister() {
    if (lister.window != nullptr) return;
    if (!createListerWindow(lister, clientWidth, clientHeight)) fail(kExitFailed, "lister-window-not-created");
}

bool parseSize(const std::string& text, int& width, int& height) {
    return std::sscanf(text.c_str(), "%dx%d", &width, &height) == 2 && width > 0 && height > 0 && width <= 8192 &&
           height <= 8192;
}

std::vector<int> parseNumbers(const std::string& text) {
    std::vector<int> numbers;
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos) comma = text.size();
        numbers.push_back(std::atoi(text.substr(start, comma - start).c_str()));
        start = comma + 1;
    }
    return numbers;
}

std::string escaped(const std::wstring& text, size_t limit) {
    std::string out;
    for (const char c : utf8(text.substr(0, limit))) {
        if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

std::wstring windowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), length + 1);
    text.resize(static_cast<size_t>(std::max(got, 0)));
    return text;
}

// --- actions ---

void printExports() {
    printLine(format("plugin loaded=1 ListGetDetectString=%d ListLoad=%d ListLoadW=%d ListCloseWindow=%d ListSearchText=%d "
                     "ListSearchTextW=%d ListSendCommand=%d",
                     plugin.getDetectString != nullptr, plugin.load != nullptr, plugin.loadW != nullptr,
                     plugin.closeWindow != nullptr, plugin.searchText != nullptr, plugin.searchTextW != nullptr,
                     plugin.sendCommand != nullptr));
}

void actionDetect() {
    requireExport(reinterpret_cast<void*>(plugin.getDetectString), "ListGetDetectString");
    char buffer[1024] = {};
    plugin.getDetectString(buffer, static_cast<int>(sizeof buffer));
    printLine(std::string("detect ") + buffer);
    char shortBuffer[16];
    std::fill(std::begin(shortBuffer), std::end(shortBuffer), '#');
    plugin.getDetectString(shortBuffer, 10);
    // Cut to fit: at most 9 characters and a terminator in a buffer of 10.
    const bool terminated = std::find(shortBuffer, shortBuffer + 10, '\0') != shortBuffer + 10;
    const bool untouched = std::all_of(shortBuffer + 10, shortBuffer + 16, [](char c) { return c == '#'; });
    printLine(format("detect-short terminated=%d untouched-after=%d text=%s", terminated, untouched,
                     terminated ? shortBuffer : ""));
}

HWND openFile(const std::wstring& path, bool ansi) {
    ensureLister();
    if (lister.plugin != nullptr) fail(kExitUsage, "open-while-open (close first)");
    HWND window = nullptr;
    if (ansi) {
        requireExport(reinterpret_cast<void*>(plugin.load), "ListLoad");
        std::string narrow(static_cast<size_t>(WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, nullptr, 0, nullptr, nullptr)), '\0');
        WideCharToMultiByte(CP_ACP, 0, path.c_str(), -1, narrow.data(), static_cast<int>(narrow.size()), nullptr, nullptr);
        window = plugin.load(lister.window, narrow.data(), showFlags);
    } else {
        requireExport(reinterpret_cast<void*>(plugin.loadW), "ListLoadW");
        std::wstring buffer = path;
        window = plugin.loadW(lister.window, buffer.data(), showFlags);
    }
    setPluginWindow(lister, window);
    return window;
}

void printState() {
    if (lister.plugin == nullptr) {
        printLine("state viewer=0");
        return;
    }
    const HWND image = findImageWindow(lister.plugin);
    const HWND tags = findTagsWindow(lister.plugin);
    RECT client{};
    RECT container{};
    GetClientRect(lister.window, &client);
    GetClientRect(lister.plugin, &container);
    DWORD start = 0;
    DWORD end = 0;
    if (tags != nullptr) SendMessageW(tags, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    // The tags window's font and text length, as the system would report them to anyone asking.
    LOGFONTW font{};
    const HFONT tagsFont = tags != nullptr ? reinterpret_cast<HFONT>(SendMessageW(tags, WM_GETFONT, 0, 0)) : nullptr;
    if (tagsFont != nullptr) GetObjectW(tagsFont, sizeof font, &font);
    const LRESULT length = tags != nullptr ? SendMessageW(tags, WM_GETTEXTLENGTH, 0, 0) : 0;
    std::wstring face(font.lfFaceName);
    for (wchar_t& c : face) c = c == L' ' ? L'_' : c;
    const LONG_PTR style = GetWindowLongPtrW(lister.plugin, GWL_STYLE);
    // Where the tags view stands: its first visible line, the caret's line and how many fit.
    long firstLine = 0;
    long caretLine = 0;
    long visibleLines = 0;
    if (tags != nullptr) {
        firstLine = static_cast<long>(SendMessageW(tags, EM_GETFIRSTVISIBLELINE, 0, 0));
        caretLine = static_cast<long>(SendMessageW(tags, EM_LINEFROMCHAR, start, 0));
        RECT tagsClient{};
        GetClientRect(tags, &tagsClient);
        HDC dc = GetDC(tags);
        HGDIOBJ previous = tagsFont != nullptr ? SelectObject(dc, tagsFont) : nullptr;
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        if (previous != nullptr) SelectObject(dc, previous);
        ReleaseDC(tags, dc);
        if (metrics.tmHeight > 0) visibleLines = tagsClient.bottom / metrics.tmHeight;
    }
    printLine(format("state viewer=1 view=%s focus=%s image-window=%d tags-window=%d client=%ldx%ld container=%ldx%ld "
                     "container-child=%d parent-ok=%d property=%d sel=%lu,%lu tags-font=%ld:%s tags-length=%ld "
                     "first-line=%ld caret-line=%ld visible-lines=%ld",
                     visibleView(lister.plugin).c_str(), focusName(lister).c_str(), image != nullptr, tags != nullptr,
                     client.right, client.bottom, container.right, container.bottom, (style & WS_CHILD) != 0,
                     GetParent(lister.plugin) == lister.window, GetPropW(lister.plugin, L"Velmora") != nullptr,
                     static_cast<unsigned long>(start), static_cast<unsigned long>(end), font.lfHeight,
                     utf8(face).c_str(), static_cast<long>(length), firstLine, caretLine, visibleLines));
}

void actionOpen(const std::wstring& path, bool ansi) {
    const HWND window = openFile(path, ansi);
    pumpMessages();
    printLine(format("open result=%s flags=%d", window != nullptr ? "window" : "null", showFlags));
    if (window != nullptr) printState();
}

// N or P in the Lister: the next file into the open viewer.
void actionLoadNext(const std::wstring& path) {
    requireExport(reinterpret_cast<void*>(plugin.loadNextW), "ListLoadNextW");
    requireViewer();
    std::wstring buffer = path;
    const int result = plugin.loadNextW(lister.window, lister.plugin, buffer.data(), showFlags);
    pumpMessages();
    printLine(format("load-next result=%d", result));
    printState();
}

// Lets the viewer's timers run (cine) for the given milliseconds.
void actionWait(int milliseconds) {
    const double end = nowMs() + milliseconds;
    while (nowMs() < end) {
        pumpMessages();
        Sleep(1);
    }
    pumpMessages();
}

void actionClose() {
    requireExport(reinterpret_cast<void*>(plugin.closeWindow), "ListCloseWindow");
    requireViewer();
    const HWND window = lister.plugin;
    plugin.closeWindow(window);
    setPluginWindow(lister, nullptr);
    pumpMessages();
    printLine(format("close window-gone=%d", !IsWindow(window)));
}

void actionSearch(const std::string& flagsText, const std::string& text, bool ansi) {
    requireViewer();
    const int flags = std::atoi(flagsText.c_str());
    int result = 0;
    if (ansi) {
        requireExport(reinterpret_cast<void*>(plugin.searchText), "ListSearchText");
        std::string buffer = text;
        result = plugin.searchText(lister.plugin, buffer.data(), flags);
    } else {
        requireExport(reinterpret_cast<void*>(plugin.searchTextW), "ListSearchTextW");
        std::wstring buffer = wide(text);
        result = plugin.searchTextW(lister.plugin, buffer.data(), flags);
    }
    pumpMessages();
    printLine(format("search result=%d flags=%d", result, flags));
    printState();
}

void actionCommand(int command, int parameter) {
    requireExport(reinterpret_cast<void*>(plugin.sendCommand), "ListSendCommand");
    const HWND target = lister.plugin != nullptr ? lister.plugin : lister.window;
    const int result = plugin.sendCommand(target, command, parameter);
    pumpMessages();
    printLine(format("command id=%d result=%d", command, result));
}

void actionSelection() {
    requireViewer();
    const HWND tags = findTagsWindow(lister.plugin);
    if (tags == nullptr) fail(kExitFailed, "no-tags-window");
    DWORD start = 0;
    DWORD end = 0;
    SendMessageW(tags, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    const std::wstring text = windowText(tags);
    const std::wstring selected = end > start && end <= text.size() ? text.substr(start, end - start) : std::wstring();
    printLine(format("selection start=%lu end=%lu text=", static_cast<unsigned long>(start), static_cast<unsigned long>(end)) +
              escaped(selected, 200));
}

void actionTagsText(const std::wstring& path) {
    requireViewer();
    const HWND tags = findTagsWindow(lister.plugin);
    if (tags == nullptr) fail(kExitFailed, "no-tags-window");
    const std::string text = utf8(windowText(tags));
    FILE* out = _wfopen(path.c_str(), L"wb");
    if (out == nullptr) fail(kExitFailed, "cannot-write " + utf8(path));
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    printLine(format("tags-text bytes=%zu", text.size()));
}

void actionClipboard(const std::wstring& bmpPath) {
    if (!OpenClipboard(lister.window)) fail(kExitFailed, "clipboard-not-opened");
    std::string formats;
    for (UINT f = EnumClipboardFormats(0); f != 0; f = EnumClipboardFormats(f)) formats += format("%u,", f);
    printLine("clipboard formats=" + formats);
    if (const HANDLE dib = GetClipboardData(CF_DIB); dib != nullptr) {
        const auto* bytes = static_cast<const uint8_t*>(GlobalLock(dib));
        const size_t size = GlobalSize(dib);
        if (bytes != nullptr && size >= sizeof(BITMAPINFOHEADER)) {
            BITMAPINFOHEADER header;
            std::memcpy(&header, bytes, sizeof header);
            printLine(format("clipboard-dib size=%zu header=%lu width=%ld height=%ld planes=%u bits=%u compression=%lu "
                             "image-size=%lu",
                             size, header.biSize, header.biWidth, header.biHeight, header.biPlanes, header.biBitCount,
                             header.biCompression, header.biSizeImage));
            Picture picture;
            if (!bmpPath.empty() && pictureFromPackedDib(bytes, size, picture) && !writeBmp(bmpPath, picture))
                printLine("clipboard-dib written=0");
        }
        if (bytes != nullptr) GlobalUnlock(dib);
    }
    if (const HANDLE text = GetClipboardData(CF_UNICODETEXT); text != nullptr) {
        const auto* units = static_cast<const wchar_t*>(GlobalLock(text));
        if (units != nullptr) {
            const std::wstring value(units, wcsnlen(units, GlobalSize(text) / sizeof(wchar_t)));
            printLine(format("clipboard-text length=%zu text=", value.size()) + escaped(value, 400));
            GlobalUnlock(text);
        }
    }
    CloseClipboard();
}

void actionClipboardClear() {
    if (!OpenClipboard(lister.window)) fail(kExitFailed, "clipboard-not-opened");
    EmptyClipboard();
    CloseClipboard();
    printLine("clipboard-clear done=1");
}

// The image window as it shows now, without asking it to paint (what a mouse move drew alone).
void actionGrab(const std::wstring& path) {
    requireViewer();
    const HWND image = findImageWindow(lister.plugin);
    if (image == nullptr) fail(kExitFailed, "no-image-window");
    Picture picture;
    if (!captureWindow(image, picture, false)) fail(kExitFailed, "capture-failed");
    if (!writeBmp(path, picture)) fail(kExitFailed, "cannot-write " + utf8(path));
    printLine(format("grab width=%d height=%d", picture.width, picture.height));
}

void actionCapture(const std::wstring& path, bool wholeLister) {
    HWND target = lister.window;
    if (!wholeLister) {
        requireViewer();
        const std::string view = visibleView(lister.plugin);
        target = view == "image" ? findImageWindow(lister.plugin) : view == "tags" ? findTagsWindow(lister.plugin) : lister.plugin;
    }
    Picture picture;
    if (!captureWindow(target, picture)) fail(kExitFailed, "capture-failed");
    if (!writeBmp(path, picture)) fail(kExitFailed, "cannot-write " + utf8(path));
    printLine(format("capture width=%d height=%d", picture.width, picture.height));
}

void actionResources(const char* label) {
    const ProcessCounts c = processCounts();
    const TrackedCounts t = trackedCounts();
    printLine(format("resources label=%s gui-gdi=%lu gui-user=%lu handles=%lu handles-probed=%lu windows=%ld private-kb=%llu "
                     "heap-kb=%llu patched=%d gdi=%ld window-dcs=%ld paints-open=%ld menus=%ld files=%ld views=%ld "
                     "windows-created=%ld",
                     label, c.guiGdi, c.guiUser, c.handles, c.handlesProbed, c.windows, c.privateKb, c.heapKb,
                     t.patchedImports, t.gdiObjects,
                     t.windowDcs, t.paintsOpen, t.menus, t.fileHandles, t.mappedViews, t.windowsCreated));
    const std::string details = trackedDetails();
    if (!details.empty() && lister.plugin == nullptr) {
        size_t start = 0;
        while (start < details.size()) {
            const size_t end = details.find('\n', start);
            printLine(details.substr(start, end - start));
            start = end + 1;
        }
    }
}

// Opens, paints, steps once each way, switches views twice, plays cine for a few ticks and
// closes while it plays (brief: opens, paints, one step, closes); returns whether it opened.
bool openPaintClose(const std::wstring& path, bool brief = false) {
    const HWND window = openFile(path, false);
    if (window == nullptr) {
        pumpMessages();
        return false;
    }
    pumpMessages();
    if (const HWND image = findImageWindow(window); image != nullptr) UpdateWindow(image);
    const Modifiers none;
    pressKey(VK_RIGHT, none);
    if (!brief) {
        pressKey(VK_LEFT, none);
        pressKey(VK_TAB, none);
        pressKey(VK_TAB, none);
        pressKey('C', none);
        actionWait(60);
    }
    requireExport(reinterpret_cast<void*>(plugin.closeWindow), "ListCloseWindow");
    plugin.closeWindow(window);
    setPluginWindow(lister, nullptr);
    pumpMessages();
    return true;
}

void actionCycle(int count, const std::wstring& path) {
    int opened = 0;
    for (int i = 0; i < count; ++i) opened += openPaintClose(path) ? 1 : 0;
    printLine(format("cycle count=%d opened=%d", count, opened));
}

void actionOpenList(const std::wstring& listPath) {
    FILE* in = _wfopen(listPath.c_str(), L"rb");
    if (in == nullptr) fail(kExitFailed, "cannot-read " + utf8(listPath));
    std::string content;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) content.append(chunk, got);
    std::fclose(in);
    size_t start = 0;
    int index = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        printLine(format("try index=%d", index));
        const double begin = nowMs();
        const bool opened = openPaintClose(wide(line), true);
        printLine(format("done index=%d opened=%d ms=%.1f", index, opened, nowMs() - begin));
        ++index;
    }
}

void actionTimeOpen(const std::wstring& path) {
    ensureLister();
    requireExport(reinterpret_cast<void*>(plugin.loadW), "ListLoadW");
    std::wstring buffer = path;
    const double start = nowMs();
    const HWND window = plugin.loadW(lister.window, buffer.data(), showFlags);
    const double loaded = nowMs();
    setPluginWindow(lister, window);
    if (window == nullptr) fail(kExitFailed, "time-open-null");
    const HWND image = findImageWindow(window);
    if (image != nullptr) UpdateWindow(image);
    GdiFlush();
    const double painted = nowMs();
    pumpMessages();
    printLine(format("time-open load-ms=%.2f first-paint-ms=%.2f image=%d", loaded - start, painted - start, image != nullptr));
}

void actionTimeRead(const std::wstring& path) {
    const double start = nowMs();
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail(kExitFailed, "cannot-read " + utf8(path));
    LARGE_INTEGER size{};
    GetFileSizeEx(file, &size);
    std::vector<char> bytes(static_cast<size_t>(size.QuadPart));
    DWORD got = 0;
    const BOOL ok = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
    CloseHandle(file);
    printLine(format("time-read ms=%.2f bytes=%lu ok=%d", nowMs() - start, static_cast<unsigned long>(got), ok != FALSE));
}

// Presses the keys in turn, count times in all, timing each from posting to the end of the
// repaint it caused; between presses the host pumps messages for paceMs (a user's pace: the
// viewer's worker decodes the next frame meanwhile), which the times leave out.
void actionTimeKeys(const std::string& keys, int count, int paceMs = 0) {
    requireViewer();
    std::vector<UINT> codes;
    std::vector<Modifiers> modifiers;
    size_t start = 0;
    while (start <= keys.size()) {
        size_t comma = keys.find(',', start);
        if (comma == std::string::npos) comma = keys.size();
        UINT code = 0;
        Modifiers m;
        if (!parseKey(keys.substr(start, comma - start), code, m)) fail(kExitUsage, "bad-key " + keys);
        codes.push_back(code);
        modifiers.push_back(m);
        start = comma + 1;
    }
    const HWND image = findImageWindow(lister.plugin);
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const size_t k = static_cast<size_t>(i) % codes.size();
        if (paceMs > 0) actionWait(paceMs);
        const double begin = nowMs();
        pressKey(codes[k], modifiers[k]);
        if (image != nullptr) UpdateWindow(image);
        GdiFlush();
        times.push_back(nowMs() - begin);
    }
    std::sort(times.begin(), times.end());
    if (times.empty()) return;
    printLine(format("time-keys count=%zu pace-ms=%d min-ms=%.2f median-ms=%.2f max-ms=%.2f", times.size(), paceMs,
                     times.front(), times[times.size() / 2], times.back()));
}

// Plays cine (C) for ms milliseconds and stops it (C); the rate is the image window's paints
// over that time, one per frame shown.
void actionTimeCine(int ms) {
    requireViewer();
    const Modifiers none;
    const long before = trackedCounts().paintsDone;
    const double begin = nowMs();
    pressKey('C', none);
    actionWait(ms);
    pressKey('C', none);
    const double elapsed = nowMs() - begin;
    const long paints = trackedCounts().paintsDone - before;
    printLine(format("time-cine ms=%.0f paints=%ld fps=%.1f", elapsed, paints,
                     elapsed > 0 ? 1000.0 * static_cast<double>(paints) / elapsed : 0.0));
}

// The system's own cost of a tags view: an edit control with the tags window's styles and a
// 10-point Consolas font, filled with the text of a UTF-8 file, shown and painted.
void actionTimeEdit(const std::wstring& path) {
    ensureLister();
    FILE* in = _wfopen(path.c_str(), L"rb");
    if (in == nullptr) fail(kExitFailed, "cannot-read " + utf8(path));
    std::string content;
    char chunk[4096];
    for (size_t got; (got = std::fread(chunk, 1, sizeof chunk, in)) > 0;) content.append(chunk, got);
    std::fclose(in);
    const std::wstring text = wide(content);
    RECT client{};
    GetClientRect(lister.window, &client);
    const double begin = nowMs();
    const HWND edit = CreateWindowExW(0, L"EDIT", L"",
                                      WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_READONLY | ES_NOHIDESEL |
                                          ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_MULTILINE,
                                      0, 0, client.right, client.bottom, lister.window, nullptr, GetModuleHandleW(nullptr), nullptr);
    SendMessageW(edit, EM_SETLIMITTEXT, 0x7FFFFFFE, 0);
    const HFONT font = CreateFontW(-13, 0, 0, 0, 400, 0, 0, 0, 1, 0, 0, 5, 0x31, L"Consolas");
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    SetWindowTextW(edit, text.c_str());
    const double filled = nowMs();
    UpdateWindow(edit);
    GdiFlush();
    const double painted = nowMs();
    DestroyWindow(edit);
    DeleteObject(font);
    pumpMessages();
    printLine(format("time-edit fill-ms=%.2f painted-ms=%.2f units=%zu", filled - begin, painted - begin, text.size()));
}

// The system's floor under any viewer of this shape: a container, an empty edit control with the
// tags window's styles and an image child window created in the Lister window, and one paint of
// the client from a fresh off-screen 32-bit bitmap whose every pixel is written, as a picture's is.
LRESULT CALLBACK floorImageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_PAINT) return DefWindowProcW(window, message, wParam, lParam);
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(window, &paint);
    RECT client{};
    GetClientRect(window, &client);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = client.right;
    info.bmiHeader.biHeight = -client.bottom;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HDC memory = CreateCompatibleDC(dc);
    if (bitmap != nullptr && bits != nullptr && memory != nullptr) {
        auto* pixels = static_cast<uint32_t*>(bits);
        const size_t count = static_cast<size_t>(client.right) * static_cast<size_t>(client.bottom);
        for (size_t i = 0; i < count; ++i) pixels[i] = static_cast<uint32_t>(i & 0xFF) * 0x010101u;
        HGDIOBJ previous = SelectObject(memory, bitmap);
        BitBlt(dc, 0, 0, client.right, client.bottom, memory, 0, 0, SRCCOPY);
        SelectObject(memory, previous);
    }
    if (memory != nullptr) DeleteDC(memory);
    if (bitmap != nullptr) DeleteObject(bitmap);
    EndPaint(window, &paint);
    return 0;
}

void actionTimeWindows() {
    ensureLister();
    static bool registered = false;
    if (!registered) {
        WNDCLASSW image{};
        image.lpfnWndProc = floorImageProc;
        image.hInstance = GetModuleHandleW(nullptr);
        image.lpszClassName = L"HostFloorImage";
        RegisterClassW(&image);
        WNDCLASSW container{};
        container.lpfnWndProc = DefWindowProcW;
        container.hInstance = GetModuleHandleW(nullptr);
        container.lpszClassName = L"HostFloorContainer";
        RegisterClassW(&container);
        registered = true;
    }
    RECT client{};
    GetClientRect(lister.window, &client);
    const double begin = nowMs();
    const HWND container = CreateWindowExW(0, L"HostFloorContainer", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0,
                                           client.right, client.bottom, lister.window, nullptr,
                                           GetModuleHandleW(nullptr), nullptr);
    const HWND edit = CreateWindowExW(0, L"EDIT", L"",
                                      WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_READONLY | ES_NOHIDESEL |
                                          ES_AUTOHSCROLL | ES_AUTOVSCROLL | ES_MULTILINE,
                                      0, 0, client.right, client.bottom, container, nullptr, GetModuleHandleW(nullptr),
                                      nullptr);
    const HWND image = CreateWindowExW(0, L"HostFloorImage", L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, client.right,
                                       client.bottom, container, nullptr, GetModuleHandleW(nullptr), nullptr);
    ShowWindow(edit, SW_HIDE);
    ShowWindow(image, SW_SHOW);
    const double created = nowMs();
    UpdateWindow(image);
    GdiFlush();
    const double painted = nowMs();
    DestroyWindow(container);
    pumpMessages();
    printLine(format("time-windows created-ms=%.2f painted-ms=%.2f", created - begin, painted - begin));
}

// Repaints the image window count times, timing each invalidate-and-update.
void actionTimePaint(int count) {
    requireViewer();
    const HWND image = findImageWindow(lister.plugin);
    if (image == nullptr) fail(kExitFailed, "no-image-window");
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        const double begin = nowMs();
        InvalidateRect(image, nullptr, FALSE);
        UpdateWindow(image);
        GdiFlush();
        times.push_back(nowMs() - begin);
    }
    std::sort(times.begin(), times.end());
    if (times.empty()) return;
    printLine(format("time-paint count=%zu min-ms=%.2f median-ms=%.2f max-ms=%.2f", times.size(), times.front(),
                     times[times.size() / 2], times.back()));
}

int usage() {
    std::fputs(
        "usage: lister_host --plugin FILE.wlx64 ACTION...\n"
        "  --size WxH            Lister client size (before or after opening)\n"
        "  --flags N             show flags for the next opening (16: force show)\n"
        "  --detect              print the detect string\n"
        "  --open FILE | --open-ansi FILE    ListLoadW | ListLoad\n"
        "  --close               ListCloseWindow\n"
        "  --state               visible view, focus, sizes\n"
        "  --key [ctrl+|shift+|alt+]KEY      key press to the focused window (VK_TAB, A, F5, 0x2E)\n"
        "  --char C|0xNN         a character message to the focused window\n"
        "  --mouse-down X,Y | --mouse-move X,Y | --mouse-up X,Y | --dblclick X,Y | --middle X,Y\n"
        "  --drag X0,Y0,X1,Y1[,STEPS]        left-button drag (Lister client coordinates)\n"
        "  --wheel [shift+|ctrl+]DELTA       wheel message to the focused window\n"
        "  --search FLAGS TEXT | --search-ansi FLAGS TEXT\n"
        "  --command N [PARAM]   ListSendCommand (2 PARAM: lc_newparams with the show flags PARAM)\n"
        "  --context-menu X,Y|key  context menu at a client position or from the keyboard: entries, then dismissed\n"
        "  --menu-key KEY        press KEY (shift+F10, VK_APPS) and report the context menu it brings up\n"
        "  --menu-command ID     WM_COMMAND ID to the container, as the menu sends it\n"
        "  --dialog-answer ok|cancel         answer for a dialog the next --menu-command opens\n"
        "  --selection | --tags-text FILE\n"
        "  --clipboard [--clipboard-bmp FILE] | --clipboard-clear\n"
        "  --capture FILE.bmp | --capture-lister FILE.bmp\n"
        "  --grab FILE.bmp       the image window as it shows now, without a repaint\n"
        "  --mark X,Y            an 8x8 magenta square drawn on the image window behind its back\n"
        "  --settings | --resources\n"
        "  --cycle N FILE           open, paint, Right, Left, Tab, Tab, C (cine) for 60 ms, close; N times\n"
        "  --open-list LISTFILE     open, paint, Right, close for every path in the file (UTF-8 lines)\n"
        "  --time-open FILE | --time-read FILE | --time-keys KEY[,KEY...] N | --time-paint N\n"
        "  --time-steps KEY[,KEY...] N PACE-MS   as --time-keys, pumping PACE-MS between presses\n"
        "  --time-cine MS                    plays cine for MS and prints the frames painted per second\n"
        "  --time-edit TEXTFILE     the system's cost of an edit control filled with the text\n"
        "  --time-windows           the system's floor: a viewer's windows made and painted once\n"
        "  --pump | --sleep MS\n",
        stderr);
    return kExitUsage;
}

int run(const std::vector<std::wstring>& arguments) {
    if (arguments.size() < 2 || arguments[0] != L"--plugin") return usage();
    AddVectoredExceptionHandler(1, faultHandler);
    SetUnhandledExceptionFilter(unhandledFilter);
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    installEditProbe();
    if (!loadPlugin(arguments[1], plugin)) fail(kExitNoPlugin, "plugin-not-loaded " + utf8(arguments[1]) + format(" code=%lu", GetLastError()));
    trackPluginImports(plugin);
    printExports();

    size_t i = 2;
    auto next = [&](const char* action) -> std::wstring {
        if (i >= arguments.size()) fail(kExitUsage, std::string("missing-argument ") + action);
        return arguments[i++];
    };
    while (i < arguments.size()) {
        const std::string action = utf8(arguments[i++]);
        if (action == "--size") {
            if (!parseSize(utf8(next("--size")), clientWidth, clientHeight)) return usage();
            if (lister.window != nullptr) {
                resizeClient(lister, clientWidth, clientHeight);
                pumpMessages();
                printState();
            }
        } else if (action == "--flags") {
            showFlags = std::atoi(utf8(next("--flags")).c_str());
        } else if (action == "--detect") {
            actionDetect();
        } else if (action == "--open") {
            actionOpen(next("--open"), false);
        } else if (action == "--open-ansi") {
            actionOpen(next("--open-ansi"), true);
        } else if (action == "--load-next") {
            actionLoadNext(next("--load-next"));
        } else if (action == "--wait") {
            actionWait(std::atoi(utf8(next("--wait")).c_str()));
        } else if (action == "--close") {
            actionClose();
        } else if (action == "--state") {
            printState();
        } else if (action == "--key") {
            ensureLister();
            const std::string text = utf8(next("--key"));
            UINT code = 0;
            Modifiers m;
            if (!parseKey(text, code, m)) fail(kExitUsage, "bad-key " + text);
            pressKey(code, m);
            printLine("key " + text);
        } else if (action == "--menu-key") {
            requireViewer();
            const std::string text = utf8(next("--menu-key"));
            UINT code = 0;
            Modifiers m;
            if (!parseKey(text, code, m)) fail(kExitUsage, "bad-key " + text);
            actionKeyContextMenu(code, m);
        } else if (action == "--char") {
            ensureLister();
            const std::wstring text = next("--char");
            const wchar_t c = text.size() > 2 && text[0] == L'0' && text[1] == L'x'
                                  ? static_cast<wchar_t>(std::wcstoul(text.c_str() + 2, nullptr, 16))
                                  : text[0];
            typeCharacter(c);
            printLine(format("char code=0x%02X", static_cast<unsigned>(c)));
        } else if (action == "--mouse-down" || action == "--mouse-move" || action == "--mouse-up" || action == "--dblclick" ||
                   action == "--middle") {
            ensureLister();
            Modifiers m;
            const std::vector<int> xy = parseNumbers(stripModifiers(utf8(next(action.c_str())), m));
            if (xy.size() != 2) return usage();
            const MouseAction kind = action == "--mouse-down"   ? MouseAction::down
                                     : action == "--mouse-move" ? MouseAction::move
                                     : action == "--mouse-up"   ? MouseAction::up
                                     : action == "--dblclick"   ? MouseAction::doubleClick
                                                                : MouseAction::middleDown;
            deliverMouse(lister.window, kind, xy[0], xy[1], m);
            if (kind == MouseAction::middleDown) deliverMouse(lister.window, MouseAction::middleUp, xy[0], xy[1], m);
            printLine(action.substr(2) + format(" x=%d y=%d", xy[0], xy[1]));
        } else if (action == "--drag") {
            ensureLister();
            Modifiers m;
            const std::vector<int> v = parseNumbers(stripModifiers(utf8(next("--drag")), m));
            if (v.size() != 4 && v.size() != 5) return usage();
            const int steps = v.size() == 5 ? std::max(1, v[4]) : 8;
            deliverMouse(lister.window, MouseAction::down, v[0], v[1], m);
            for (int s = 1; s <= steps; ++s)
                deliverMouse(lister.window, MouseAction::move, v[0] + (v[2] - v[0]) * s / steps, v[1] + (v[3] - v[1]) * s / steps, m);
            deliverMouse(lister.window, MouseAction::up, v[2], v[3], m);
            printLine(format("drag from=%d,%d to=%d,%d steps=%d", v[0], v[1], v[2], v[3], steps));
        } else if (action == "--wheel") {
            ensureLister();
            Modifiers m;
            const int delta = std::atoi(stripModifiers(utf8(next("--wheel")), m).c_str());
            deliverWheel(lister.window, delta, m);
            printLine(format("wheel delta=%d", delta));
        } else if (action == "--search" || action == "--search-ansi") {
            const std::string flags = utf8(next("--search"));
            actionSearch(flags, utf8(next("--search")), action == "--search-ansi");
        } else if (action == "--command") {
            const int command = std::atoi(utf8(next("--command")).c_str());
            int parameter = 0;
            if (i < arguments.size() && arguments[i].rfind(L"--", 0) != 0) parameter = std::atoi(utf8(arguments[i++]).c_str());
            actionCommand(command, parameter);
        } else if (action == "--context-menu") {
            requireViewer();
            const std::string where = utf8(next("--context-menu"));
            const std::vector<int> xy = where == "key" ? std::vector<int>{-1, -1} : parseNumbers(where);
            if (xy.size() != 2) return usage();
            actionContextMenu(lister, where == "key", xy[0], xy[1]);
        } else if (action == "--dialog-answer") {
            const std::string answer = utf8(next("--dialog-answer"));
            if (answer != "ok" && answer != "cancel") return usage();
            setDialogAnswer(answer == "ok" ? IDOK : IDCANCEL);
        } else if (action == "--menu-command") {
            requireViewer();
            actionMenuCommand(lister, std::atoi(utf8(next("--menu-command")).c_str()));
        } else if (action == "--selection") {
            actionSelection();
        } else if (action == "--tags-text") {
            actionTagsText(next("--tags-text"));
        } else if (action == "--clipboard") {
            std::wstring bmp;
            if (i + 1 < arguments.size() && arguments[i] == L"--clipboard-bmp") {
                ++i;
                bmp = arguments[i++];
            }
            ensureLister();
            actionClipboard(bmp);
        } else if (action == "--clipboard-clear") {
            ensureLister();
            actionClipboardClear();
        } else if (action == "--grab") {
            actionGrab(next("--grab"));
        } else if (action == "--mark") {
            requireViewer();
            const std::vector<int> xy = parseNumbers(utf8(next("--mark")));
            const HWND image = findImageWindow(lister.plugin);
            if (xy.size() != 2 || image == nullptr) return usage();
            markWindow(image, xy[0], xy[1], 8, RGB(255, 0, 255));
            printLine(format("mark x=%d y=%d", xy[0], xy[1]));
        } else if (action == "--capture" || action == "--capture-lister") {
            ensureLister();
            actionCapture(next("--capture"), action == "--capture-lister");
        } else if (action == "--settings") {
            printSettingsFiles(plugin.module);
        } else if (action == "--resources") {
            const std::string label = i < arguments.size() && arguments[i].rfind(L"--", 0) != 0 ? utf8(arguments[i++]) : "now";
            actionResources(label.c_str());
        } else if (action == "--cycle") {
            const int count = std::atoi(utf8(next("--cycle")).c_str());
            actionCycle(count, next("--cycle"));
        } else if (action == "--open-list") {
            ensureLister();
            actionOpenList(next("--open-list"));
        } else if (action == "--time-open") {
            actionTimeOpen(next("--time-open"));
        } else if (action == "--time-read") {
            actionTimeRead(next("--time-read"));
        } else if (action == "--time-keys") {
            const std::string keys = utf8(next("--time-keys"));
            actionTimeKeys(keys, std::atoi(utf8(next("--time-keys")).c_str()));
        } else if (action == "--time-windows") {
            actionTimeWindows();
        } else if (action == "--time-edit") {
            actionTimeEdit(next("--time-edit"));
        } else if (action == "--time-steps") {
            const std::string keys = utf8(next("--time-steps"));
            const int count = std::atoi(utf8(next("--time-steps")).c_str());
            actionTimeKeys(keys, count, std::atoi(utf8(next("--time-steps")).c_str()));
        } else if (action == "--time-cine") {
            actionTimeCine(std::atoi(utf8(next("--time-cine")).c_str()));
        } else if (action == "--time-paint") {
            actionTimePaint(std::atoi(utf8(next("--time-paint")).c_str()));
        } else if (action == "--pump") {
            pumpMessages();
        } else if (action == "--sleep") {
            Sleep(static_cast<DWORD>(std::atoi(utf8(next("--sleep")).c_str())));
            pumpMessages();
        } else {
            printLine("error unknown-action " + action);
            return usage();
        }
    }
    printLine("end");
    return 0;
}

}  // namespace
}  // namespace lister_host

int main() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 1; i < count; ++i) arguments.emplace_back(argv[i]);
    LocalFree(argv);
    return lister_host::run(arguments);
}
