#pragma once
// The Lister window of the stand-in: a top-level window that holds the plug-in's window, keeps
// it filling the client area, and records the keys the plug-in posts back to it.
#include <windows.h>

#include <string>

namespace lister_host {

struct ListerWindow {
    HWND window = nullptr;
    HWND plugin = nullptr;  // the container window returned by ListLoadW
};

[[nodiscard]] bool createListerWindow(ListerWindow& lister, int clientWidth, int clientHeight);
// Resizes the window so that its client area is the given size; the plug-in window follows.
void resizeClient(ListerWindow& lister, int clientWidth, int clientHeight);
void setPluginWindow(ListerWindow& lister, HWND plugin);

// Dispatches every queued message (posted, sent and paint) until the queue is empty.
void pumpMessages();

// The plug-in's inner windows: the image window (class "VelmoraImage") and the tags window (an
// edit control), both children of the container.
[[nodiscard]] HWND findImageWindow(HWND container);
[[nodiscard]] HWND findTagsWindow(HWND container);
// Which of them is visible: "image", "tags", "none" or "both".
[[nodiscard]] std::string visibleView(HWND container);
// Names the focused window relative to the viewer: image, tags, container, lister, none, other.
[[nodiscard]] std::string focusName(const ListerWindow& lister);

// Watches window creation on this thread: an edit control gets a probe underneath every later
// subclass, so the host sees which messages really reach the system's edit procedure.
void installEditProbe();

// Printing: one line per event, UTF-8, flushed at once so a crash loses nothing.
void printLine(const std::string& text);
[[nodiscard]] std::string utf8(const std::wstring& text);
[[nodiscard]] std::wstring wide(const std::string& text);

}  // namespace lister_host
