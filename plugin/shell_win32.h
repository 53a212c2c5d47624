#pragma once
// The Windows shell's own operations, shared by its files: module handle, settings file, fonts,
// the viewer's windows, painting and the clipboard.
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "display/view_layout.h"
#include "display/viewer_state.h"
#include "display/window_level.h"

namespace velmora {

[[nodiscard]] HINSTANCE moduleHandle();
void setModuleHandle(HINSTANCE module);

// The host record every viewer gets: profile functions on Velmora.ini and repaints.
[[nodiscard]] const ViewerHost& shellHost();
// Full path of the settings file for reading or for writing (computed afresh every time).
[[nodiscard]] std::u16string settingsPath(bool forWriting);

[[nodiscard]] LOGFONTW defaultFont(HWND window);
[[nodiscard]] LOGFONTW loadFontSettings(HWND window);
void saveFontSettings(const LOGFONTW& font);
void applyFont(ViewerState& state, const LOGFONTW& font);

// File access of the opening: the file's head, a plain image, and which marker paths may be opened.
[[nodiscard]] std::vector<uint8_t> readFileHead(const std::u16string& path, size_t limit);
[[nodiscard]] bool loadPlainImage(const std::u16string& path, ViewerState& state);
[[nodiscard]] bool acceptMarkerPath(const std::u16string& path);

[[nodiscard]] HWND openViewer(HWND listerWindow, const std::u16string& path, int showFlags, ViewerState& state);
// ListLoadNext: the next file into the viewer's own windows, keeping view, size mode, tool,
// palette and a window the user set on the same modality. False (the old file stays) when the
// file cannot be shown.
struct FileOpeners;
[[nodiscard]] bool loadNextFile(ViewerState& state, const std::u16string& path, int showFlags,
                                const FileOpeners& openers);
void setViewMode(ViewerState& state, ViewMode mode, bool save);
// The tags view's window, made hidden the first time it is wanted; false when it cannot be made.
[[nodiscard]] bool ensureTagsWindow(ViewerState& state);
[[nodiscard]] bool handleViewerKey(ViewerState& state, WPARAM key);
[[nodiscard]] bool forwardHostKey(ViewerState& state, UINT message, WPARAM wParam, LPARAM lParam);
// Shift+F10 and the menu key: the key-down asks `window` for its context menu as the keyboard
// does (position -1); down and up are both taken, so that no second request follows.
[[nodiscard]] bool handleContextMenuKey(HWND window, UINT message, WPARAM wParam);
// Builds the context menu for the state, shows it at the screen position and carries out the
// chosen command.
void showContextMenu(ViewerState& state, int x, int y);
// Carries out a menu command with the preset list the menu was built with; the container's
// WM_COMMAND (a command sent without a menu) comes here too, with the presets fetched afresh.
void runMenuCommand(ViewerState& state, uint32_t id, const std::vector<WindowPreset>& presets);
// Screen position of a context-menu request; from the keyboard (x = -1) near the window's corner.
[[nodiscard]] POINT contextMenuPoint(HWND window, LPARAM lParam);

LRESULT CALLBACK imageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
[[nodiscard]] ViewLayout currentLayout(const ViewerState& state);
void paintImage(ViewerState& state, HWND window);
// Frees the image window's off-screen bitmap (at close; a paint makes a new one when needed).
void releasePaintBitmap(ViewerState& state);
// The measurement's shape (its label is placed and drawn with the others by the paint).
void drawMeasurement(const ViewerState& state, HDC dc, const ViewLayout& layout, const Measurement& measurement,
                     bool pending);
// Draws the value readout line again for the mouse position in the state, on the picture last
// painted, and copies only that line to the window (a full repaint when there is no picture yet).
void redrawReadout(ViewerState& state, HWND window);

void copyImageToClipboard(const ViewerState& state);
// ListSearchTextW and ListSendCommand on a found viewer: 0 done or found, 1 not.
[[nodiscard]] int searchTags(ViewerState& state, const std::u16string& needle, int flags);
// The parameter carries the new show flags of lc_newparams.
[[nodiscard]] int sendCommand(ViewerState& state, int command, int parameter = 0);

// The state a window of a viewer carries in its "Velmora" property, or null.
[[nodiscard]] ViewerState* stateOf(HWND window);
inline constexpr const wchar_t* kStateProperty = L"Velmora";
// Posted to the container after the image's first paint: make the tags view's window.
inline constexpr UINT kMakeTagsWindow = WM_APP + 0x56;
// The image window's timer that drives cine.
inline constexpr UINT_PTR kCineTimerId = 0x564C;

inline const wchar_t* wide(const std::u16string& text) { return reinterpret_cast<const wchar_t*>(text.c_str()); }
inline HWND windowOf(void* handle) { return static_cast<HWND>(handle); }

}  // namespace velmora
