// A stand-in plug-in for checking the host itself: a container with an edit control and an
// image window painting a fixed gradient, Tab to switch, host keys posted to the parent, and one
// settings key next to the library. It is not the product and shares nothing with it.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

HMODULE module = nullptr;

// Stored as "Image"/"ViewMode": 1 image, 0 tags.
enum class View { Tags, Image };

struct Stub {
    HWND container = nullptr;
    HWND tags = nullptr;
    HWND image = nullptr;
    View view = View::Image;
};

Stub* stubOf(HWND window) { return static_cast<Stub*>(GetPropW(window, L"Velmora")); }

std::wstring settingsPath() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring text = path;
    return text.substr(0, text.find_last_of(L'\\') + 1) + L"Velmora.ini";
}

void showView(Stub& s, View view) {
    s.view = view;
    ShowWindow(s.tags, view == View::Tags ? SW_SHOW : SW_HIDE);
    ShowWindow(s.image, view == View::Image ? SW_SHOW : SW_HIDE);
    SetFocus(view == View::Image ? s.image : s.tags);
}

bool handleKey(Stub& s, HWND window, UINT message, WPARAM key, LPARAM lParam) {
    if (key == VK_TAB) {
        showView(s, s.view == View::Image ? View::Tags : View::Image);
        WritePrivateProfileStringW(L"Image", L"ViewMode", s.view == View::Image ? L"1" : L"0", settingsPath().c_str());
        return true;
    }
    const bool host = key == VK_ESCAPE || (key >= '1' && key <= '7') || key == 'N' || key == 'P' ||
                      (key >= VK_F1 && key <= VK_F12);
    if (host && GetKeyState(VK_CONTROL) >= 0 && GetKeyState(VK_MENU) >= 0) {
        PostMessageW(GetParent(s.container), message, key, lParam);
        return true;
    }
    (void)window;
    return false;
}

LRESULT CALLBACK imageProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Stub* s = stubOf(window);
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            const HDC dc = BeginPaint(window, &paint);
            RECT client;
            GetClientRect(window, &client);
            const int w = client.right > 0 ? client.right : 1;
            const int h = client.bottom > 0 ? client.bottom : 1;
            std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
            for (int y = 0; y < h; ++y)
                for (int x = 0; x < w; ++x)
                    pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                        static_cast<uint32_t>((x * 255 / w) << 16 | (y * 255 / h) << 8 | 0x40);
            BITMAPINFO info{};
            info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
            info.bmiHeader.biWidth = w;
            info.bmiHeader.biHeight = -h;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            const HDC memory = CreateCompatibleDC(dc);
            const HBITMAP bitmap = CreateCompatibleBitmap(dc, w, h);
            const HGDIOBJ old = SelectObject(memory, bitmap);
            SetDIBitsToDevice(memory, 0, 0, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0, static_cast<UINT>(h),
                              pixels.data(), &info, DIB_RGB_COLORS);
            BitBlt(dc, 0, 0, w, h, memory, 0, 0, SRCCOPY);
            SelectObject(memory, old);
            DeleteObject(bitmap);
            DeleteDC(memory);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_ERASEBKGND: return 1;
        case WM_GETDLGCODE: return DLGC_WANTALLKEYS;
        case WM_KEYDOWN:
            if (s != nullptr && handleKey(*s, window, message, wParam, lParam)) return 0;
            break;
        case WM_LBUTTONDOWN: SetFocus(window); return 0;
        default: break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

WNDPROC editProc = nullptr;

LRESULT CALLBACK tagsProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Stub* s = stubOf(window);
    if (message == WM_KEYDOWN && s != nullptr && handleKey(*s, window, message, wParam, lParam)) return 0;
    if (message == WM_CHAR && (wParam == 9 || wParam == 27 || (wParam >= '1' && wParam <= '7') || wParam == 'n' ||
                               wParam == 'N' || wParam == 'p' || wParam == 'P'))
        return 0;
    return CallWindowProcW(editProc, window, message, wParam, lParam);
}

LRESULT CALLBACK containerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    Stub* s = stubOf(window);
    if (message == WM_SIZE && s != nullptr) {
        MoveWindow(s->tags, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        MoveWindow(s->image, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
        return 0;
    }
    if (message == WM_SETFOCUS && s != nullptr) {
        SetFocus(s->view == View::Image ? s->image : s->tags);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) module = instance;
    return TRUE;
}

extern "C" __declspec(dllexport) void __stdcall ListGetDetectString(char* text, int maxLength) {
    const char detect[] = "EXT=\"STUB\"";
    if (maxLength <= 0) return;
    lstrcpynA(text, detect, maxLength);
}

extern "C" __declspec(dllexport) HWND __stdcall ListLoadW(HWND parent, wchar_t* path, int flags) {
    // Accepts .stub files, and anything with the force-show bit.
    const std::wstring name = path;
    const bool accepted = (name.size() > 5 && name.substr(name.size() - 5) == L".stub") || (flags & 16) != 0;
    if (!accepted) return nullptr;
    if (name.find(L"crash") != std::wstring::npos) {
        // A deliberate fault, so the host's crash report can be seen to work.
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (name.find(L"leak") != std::wstring::npos) {
        // Deliberate leaks, so the host's leak counting can be seen to work.
        (void)CreateSolidBrush(RGB(1, 2, 3));
        auto* block = new char[1 << 20];
        for (int i = 0; i < (1 << 20); i += 4096) block[i] = 1;
        (void)CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    }
    static bool registered = false;
    if (!registered) {
        WNDCLASSW container{};
        container.lpfnWndProc = containerProc;
        container.hInstance = module;
        container.lpszClassName = L"VelmoraContainer";
        RegisterClassW(&container);
        WNDCLASSW image{};
        image.style = CS_DBLCLKS;
        image.lpfnWndProc = imageProc;
        image.hInstance = module;
        image.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32515));
        image.lpszClassName = L"VelmoraImage";
        RegisterClassW(&image);
        registered = true;
    }
    RECT client;
    GetClientRect(parent, &client);
    auto* s = new Stub;
    s->container = CreateWindowExW(0, L"VelmoraContainer", L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, client.right,
                                   client.bottom, parent, nullptr, module, nullptr);
    SetPropW(s->container, L"Velmora", s);
    s->tags = CreateWindowExW(0, L"EDIT", L"", WS_CHILD | WS_VSCROLL | ES_MULTILINE | ES_READONLY, 0, 0, client.right,
                              client.bottom, s->container, nullptr, module, nullptr);
    SetPropW(s->tags, L"Velmora", s);
    editProc = reinterpret_cast<WNDPROC>(SetWindowLongPtrW(s->tags, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(tagsProc)));
    SetWindowTextW(s->tags, L"stub listing\r\n(0028,0010) Rows\r\n");
    s->image = CreateWindowExW(0, L"VelmoraImage", L"", WS_CHILD | WS_CLIPSIBLINGS, 0, 0, client.right, client.bottom,
                               s->container, nullptr, module, nullptr);
    SetPropW(s->image, L"Velmora", s);
    const bool image = GetPrivateProfileIntW(L"Image", L"ViewMode", 1, settingsPath().c_str()) != 0;
    showView(*s, image ? View::Image : View::Tags);
    return s->container;
}

extern "C" __declspec(dllexport) void __stdcall ListCloseWindow(HWND window) {
    Stub* s = static_cast<Stub*>(RemovePropW(window, L"Velmora"));
    DestroyWindow(window);
    delete s;
}

extern "C" __declspec(dllexport) int __stdcall ListSendCommand(HWND window, int command, int) {
    Stub* s = stubOf(window);
    if (s == nullptr) return 1;
    if (command == 3) {
        SendMessageW(s->tags, EM_SETSEL, 0, -1);
        return 0;
    }
    return 1;
}
