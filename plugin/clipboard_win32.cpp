// The displayed frame to the clipboard as a device-independent bitmap.
#include <windows.h>

#include <cstring>

#include "plugin/clipboard_image.h"
#include "plugin/shell_win32.h"

namespace velmora {

void copyImageToClipboard(const ViewerState& state) {
    if (!state.hasImage || state.displayPixels.empty()) return;
    const uint64_t size = clipboardDibSize(state.frame.width, state.frame.height);
    if (size == 0 || size > SIZE_MAX) return;
    HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, static_cast<SIZE_T>(size));
    if (memory == nullptr) return;
    void* bytes = GlobalLock(memory);
    if (bytes == nullptr) {
        GlobalFree(memory);
        return;
    }
    const bool filled = fillClipboardDib(state.displayPixels, state.frame.width, state.frame.height,
                                         static_cast<uint8_t*>(bytes), size);
    GlobalUnlock(memory);
    if (!filled || !OpenClipboard(windowOf(state.containerWindow))) {
        GlobalFree(memory);
        return;
    }
    EmptyClipboard();
    if (SetClipboardData(CF_DIB, memory) == nullptr) GlobalFree(memory);
    CloseClipboard();
}

}  // namespace velmora
