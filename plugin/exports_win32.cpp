// The exported entry points. Nothing may escape to the host: every export catches everything.
#include "plugin/velmora.h"

#include <string>

#include "dicom/file_reader.h"
#include "pixel/frame/frame_stream.h"
#include "plugin/cine_playback.h"
#include "plugin/detect_string.h"
#include "plugin/open_decision.h"
#include "plugin/shell_win32.h"

namespace velmora {

namespace {

HINSTANCE g_module = nullptr;

constexpr int kPathUnits = 520;
constexpr int kSearchUnits = 512;

bool loadDicomPath(const std::u16string& path, ViewerState& state) {
    stopDecodeAhead(state.decodeAhead);  // it reads the file replaced here
    state.file = DicomFile();
    closeRandomAccessFile(state.frameStream.input);
    return loadDicomForViewing(path, state.file, state.frameStream);
}

FileOpeners shellOpeners() {
    FileOpeners openers;
    openers.loadDicom = loadDicomPath;
    openers.readHead = readFileHead;
    openers.loadPlainImage = loadPlainImage;
    openers.acceptMarkerPath = acceptMarkerPath;
    return openers;
}

// Removes the viewer's windows and frees the state; used at close and when an opening fails
// half-way.
void closeViewer(ViewerState* state, HWND container) {
    if (state != nullptr) stopCine(*state);  // its timer goes before the windows
    if (container != nullptr) {
        RemovePropW(container, kStateProperty);
        DestroyWindow(container);
    }
    if (state == nullptr) return;
    if (state->textFont != nullptr) DeleteObject(static_cast<HFONT>(state->textFont));
    state->textFont = nullptr;
    if (state->darkBrush != nullptr) DeleteObject(static_cast<HBRUSH>(state->darkBrush));
    state->darkBrush = nullptr;
    releasePaintBitmap(*state);
    destroyViewerState(state);
}

}  // namespace

HINSTANCE moduleHandle() { return g_module; }
void setModuleHandle(HINSTANCE module) { g_module = module; }

ViewerState* stateOf(HWND window) {
    if (window == nullptr) return nullptr;
    return static_cast<ViewerState*>(GetPropW(window, kStateProperty));
}

}  // namespace velmora

using namespace velmora;

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID /*reserved*/) {
    if (reason == DLL_PROCESS_ATTACH) {
        setModuleHandle(module);
        DisableThreadLibraryCalls(module);
    }
    return TRUE;
}

extern "C" {

void WINAPI ListGetDetectString(char* detectString, int maxLength) {
    try {
        copyDetectString(detectString, maxLength);
    } catch (...) {
    }
}

HWND WINAPI ListLoadW(HWND parentWindow, WCHAR* fileToLoad, int showFlags) {
    ViewerState* state = nullptr;
    try {
        if (fileToLoad == nullptr) return nullptr;
        state = createViewerState();
        if (state == nullptr) return nullptr;
        state->host = &shellHost();
        state->decodeAheadEnabled = true;
        const FileOpeners openers = shellOpeners();
        std::u16string shown;
        const std::u16string path(reinterpret_cast<const char16_t*>(fileToLoad));
        if (!chooseShownFile(*state, path, showFlags, openers, shown)) {
            destroyViewerState(state);
            return nullptr;
        }
        HWND container = openViewer(parentWindow, shown, showFlags, *state);
        if (container == nullptr) closeViewer(state, windowOf(state->containerWindow));
        return container;
    } catch (...) {
        // An allocation that failed half-way: nothing of the viewer stays behind.
        if (state != nullptr) {
            try {
                closeViewer(state, windowOf(state->containerWindow));
            } catch (...) {
            }
        }
        return nullptr;
    }
}

HWND WINAPI ListLoad(HWND parentWindow, char* fileToLoad, int showFlags) {
    try {
        if (fileToLoad == nullptr) return nullptr;
        WCHAR path[kPathUnits];
        if (MultiByteToWideChar(CP_ACP, 0, fileToLoad, -1, path, kPathUnits) == 0) return nullptr;
        return ListLoadW(parentWindow, path, showFlags);
    } catch (...) {
        return nullptr;
    }
}

int WINAPI ListLoadNextW(HWND /*parentWindow*/, HWND listWindow, WCHAR* fileToLoad, int showFlags) {
    try {
        ViewerState* state = stateOf(listWindow);
        if (state == nullptr || fileToLoad == nullptr) return 1;
        const std::u16string path(reinterpret_cast<const char16_t*>(fileToLoad));
        return loadNextFile(*state, path, showFlags, shellOpeners()) ? 0 : 1;
    } catch (...) {
        return 1;
    }
}

int WINAPI ListLoadNext(HWND parentWindow, HWND listWindow, char* fileToLoad, int showFlags) {
    try {
        if (fileToLoad == nullptr) return 1;
        WCHAR path[kPathUnits];
        if (MultiByteToWideChar(CP_ACP, 0, fileToLoad, -1, path, kPathUnits) == 0) return 1;
        return ListLoadNextW(parentWindow, listWindow, path, showFlags);
    } catch (...) {
        return 1;
    }
}

void WINAPI ListCloseWindow(HWND listWindow) {
    try {
        ViewerState* state = stateOf(listWindow);
        closeViewer(state, listWindow);
    } catch (...) {
    }
}

int WINAPI ListSearchTextW(HWND listWindow, WCHAR* searchString, int searchParameter) {
    try {
        ViewerState* state = stateOf(listWindow);
        if (state == nullptr || searchString == nullptr) return 1;
        return searchTags(*state, std::u16string(reinterpret_cast<const char16_t*>(searchString)), searchParameter);
    } catch (...) {
        return 1;
    }
}

int WINAPI ListSearchText(HWND listWindow, char* searchString, int searchParameter) {
    try {
        if (searchString == nullptr) return 1;
        WCHAR text[kSearchUnits];
        if (MultiByteToWideChar(CP_ACP, 0, searchString, -1, text, kSearchUnits) == 0) return 1;
        return ListSearchTextW(listWindow, text, searchParameter);
    } catch (...) {
        return 1;
    }
}

int WINAPI ListSendCommand(HWND listWindow, int command, int parameter) {
    try {
        ViewerState* state = stateOf(listWindow);
        if (state == nullptr) return 1;
        return sendCommand(*state, command, parameter);
    } catch (...) {
        return 1;
    }
}

}  // extern "C"
