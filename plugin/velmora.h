#pragma once
// The Lister plug-in interface: the functions Total Commander's Lister calls. Exported under
// these undecorated names (velmora.def), __stdcall on 32-bit hosts.
#include <windows.h>

extern "C" {

HWND WINAPI ListLoad(HWND parentWindow, char* fileToLoad, int showFlags);
HWND WINAPI ListLoadW(HWND parentWindow, WCHAR* fileToLoad, int showFlags);
void WINAPI ListCloseWindow(HWND listWindow);
void WINAPI ListGetDetectString(char* detectString, int maxLength);
int WINAPI ListSearchText(HWND listWindow, char* searchString, int searchParameter);
int WINAPI ListSearchTextW(HWND listWindow, WCHAR* searchString, int searchParameter);
int WINAPI ListSendCommand(HWND listWindow, int command, int parameter);

}
