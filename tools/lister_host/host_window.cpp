// The stand-in Lister window and the message pump.
#include "host_window.h"

#include <cstdio>
#include <cwchar>
#include <map>

namespace lister_host {
namespace {

constexpr wchar_t kListerClass[] = L"VelmoraListerHost";

ListerWindow* current = nullptr;
std::map<HWND, WNDPROC> probedEdits;

const char* keyMessageName(UINT message) {
    switch (message) {
        case WM_KEYDOWN: return "WM_KEYDOWN";
        case WM_KEYUP: return "WM_KEYUP";
        case WM_CHAR: return "WM_CHAR";
        case WM_SYSKEYDOWN: return "WM_SYSKEYDOWN";
        case WM_SYSKEYUP: return "WM_SYSKEYUP";
        case WM_SYSCHAR: return "WM_SYSCHAR";
        case WM_DEADCHAR: return "WM_DEADCHAR";
        default: return nullptr;
    }
}

void printMessage(const char* who, UINT message, WPARAM wParam, LPARAM lParam) {
    const char* name = keyMessageName(message);
    if (name == nullptr) return;
    char line[160];
    std::snprintf(line, sizeof line, "%s %s wparam=0x%02llX lparam=0x%08llX", who, name,
                  static_cast<unsigned long long>(wParam), static_cast<unsigned long long>(lParam) & 0xFFFFFFFFull);
    printLine(line);
}

LRESULT CALLBACK listerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_SIZE:
            // The Lister keeps the plug-in's window filling its client area.
            if (current != nullptr && current->plugin != nullptr && IsWindow(current->plugin))
                MoveWindow(current->plugin, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
            return 0;
        case WM_KEYDOWN:
        case WM_KEYUP:
        case WM_CHAR:
        case WM_SYSKEYDOWN:
        case WM_SYSKEYUP:
        case WM_SYSCHAR:
            printMessage("lister-got", message, wParam, lParam);
            return 0;  // the real Lister acts on them; the stand-in only records them
        case WM_CLOSE:
            return 0;
        default:
            return DefWindowProcW(window, message, wParam, lParam);
    }
}

LRESULT CALLBACK editProbeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    const auto found = probedEdits.find(window);
    const WNDPROC original = found != probedEdits.end() ? found->second : DefWindowProcW;
    if (message == WM_CHAR || message == WM_KEYDOWN || message == WM_SYSCHAR) printMessage("edit-got", message, wParam, lParam);
    if (message == WM_NCDESTROY) {
        probedEdits.erase(window);
        return CallWindowProcW(original, window, message, wParam, lParam);
    }
    return CallWindowProcW(original, window, message, wParam, lParam);
}

LRESULT CALLBACK creationHook(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND) {
        const auto window = reinterpret_cast<HWND>(wParam);
        wchar_t className[32] = {};
        GetClassNameW(window, className, 32);
        if (_wcsicmp(className, L"Edit") == 0) {
            const auto original = reinterpret_cast<WNDPROC>(
                SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(editProbeProc)));
            probedEdits[window] = original;
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

HWND findChildByClass(HWND container, const wchar_t* className) {
    if (container == nullptr) return nullptr;
    HWND child = nullptr;
    while ((child = FindWindowExW(container, child, nullptr, nullptr)) != nullptr) {
        wchar_t name[64] = {};
        GetClassNameW(child, name, 64);
        if (_wcsicmp(name, className) == 0) return child;
    }
    return nullptr;
}

}  // namespace

bool createListerWindow(ListerWindow& lister, int clientWidth, int clientHeight) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = listerProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kListerClass;
    RegisterClassExW(&wc);
    RECT frame{0, 0, clientWidth, clientHeight};
    AdjustWindowRectEx(&frame, WS_OVERLAPPEDWINDOW, FALSE, 0);
    lister.window = CreateWindowExW(0, kListerClass, L"Lister - Velmora host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0,
                                    frame.right - frame.left, frame.bottom - frame.top, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
    if (lister.window == nullptr) return false;
    current = &lister;
    ShowWindow(lister.window, SW_SHOW);
    SetForegroundWindow(lister.window);
    SetActiveWindow(lister.window);
    SetFocus(lister.window);
    UpdateWindow(lister.window);
    pumpMessages();
    resizeClient(lister, clientWidth, clientHeight);
    return true;
}

void resizeClient(ListerWindow& lister, int clientWidth, int clientHeight) {
    // Corrects for the frame actually used (window managers may differ from AdjustWindowRect).
    // The X server may take its time with a resize under load: later attempts wait for it.
    for (int attempt = 0; attempt < 10; ++attempt) {
        RECT outer{};
        RECT client{};
        GetWindowRect(lister.window, &outer);
        GetClientRect(lister.window, &client);
        if (client.right == clientWidth && client.bottom == clientHeight) break;
        const int width = (outer.right - outer.left) + clientWidth - client.right;
        const int height = (outer.bottom - outer.top) + clientHeight - client.bottom;
        SetWindowPos(lister.window, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
        pumpMessages();
        if (attempt >= 2) Sleep(20);
    }
}

void setPluginWindow(ListerWindow& lister, HWND plugin) { lister.plugin = plugin; }

void pumpMessages() {
    MSG message;
    for (int idle = 0; idle < 2; ++idle) {
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            idle = 0;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        Sleep(0);
    }
}

HWND findImageWindow(HWND container) { return findChildByClass(container, L"VelmoraImage"); }
HWND findTagsWindow(HWND container) { return findChildByClass(container, L"Edit"); }

std::string visibleView(HWND container) {
    const HWND image = findImageWindow(container);
    const HWND tags = findTagsWindow(container);
    const bool imageShown = image != nullptr && IsWindowVisible(image);
    const bool tagsShown = tags != nullptr && IsWindowVisible(tags);
    if (imageShown && tagsShown) return "both";
    if (imageShown) return "image";
    if (tagsShown) return "tags";
    return "none";
}

std::string focusName(const ListerWindow& lister) {
    const HWND focus = GetFocus();
    if (focus == nullptr) return "none";
    if (lister.plugin != nullptr) {
        if (focus == findImageWindow(lister.plugin)) return "image";
        if (focus == findTagsWindow(lister.plugin)) return "tags";
        if (focus == lister.plugin) return "container";
    }
    if (focus == lister.window) return "lister";
    return "other";
}

void installEditProbe() { SetWindowsHookExW(WH_CBT, creationHook, nullptr, GetCurrentThreadId()); }

void printLine(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

std::wstring wide(const std::string& text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

}  // namespace lister_host
