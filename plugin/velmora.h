#pragma once
// The Lister plug-in interface: the functions Total Commander's Lister calls. Exported under
// these undecorated names (velmora.def), __stdcall on 32-bit hosts.
//
// Threads: the host calls everything on its GUI thread except the two ListGetPreviewBitmap
// functions, which its thumbnail view calls from background threads, several at once and while
// viewers are open. Those are safe on any thread: they share no mutable state with viewers or
// with each other, only read the settings file, and use the one-time tables (tag index, palette
// list) whose initialisation is thread-safe. Every other function belongs to the GUI thread.
#include <windows.h>

extern "C" {

HWND WINAPI ListLoad(HWND parentWindow, char* fileToLoad, int showFlags);
HWND WINAPI ListLoadW(HWND parentWindow, WCHAR* fileToLoad, int showFlags);
// N and P in the Lister: the next file into the same viewer; 0 done, 1 not (the old file stays).
int WINAPI ListLoadNext(HWND parentWindow, HWND listWindow, char* fileToLoad, int showFlags);
int WINAPI ListLoadNextW(HWND parentWindow, HWND listWindow, WCHAR* fileToLoad, int showFlags);
void WINAPI ListCloseWindow(HWND listWindow);
void WINAPI ListGetDetectString(char* detectString, int maxLength);
int WINAPI ListSearchText(HWND listWindow, char* searchString, int searchParameter);
int WINAPI ListSearchTextW(HWND listWindow, WCHAR* searchString, int searchParameter);
int WINAPI ListSendCommand(HWND listWindow, int command, int parameter);
// A thumbnail of at most width x height (a DIB section the host deletes), or null for files that
// are not DICOM (nor a marker image whose source loads), have no image or cannot be decoded.
// contentBuffer holds the file's first contentLength bytes, as the host read them.
HBITMAP WINAPI ListGetPreviewBitmap(char* fileToLoad, int width, int height, char* contentBuffer, int contentLength);
HBITMAP WINAPI ListGetPreviewBitmapW(WCHAR* fileToLoad, int width, int height, char* contentBuffer,
                                     int contentLength);

}
