#pragma once
#include <windows.h>

#include <functional>

namespace qv {

// The window class, which a later start looks for to show the first one's
// window.
inline constexpr wchar_t kMainWindowClass[] = L"QuarvelinVpnWindow";

// What the one window tells the rest of the shell. UI thread.
struct MainWindowEvents {
  std::function<void(const RECT& client)> resized;
  std::function<void()> close_requested;  // the user closes it: the quit flow decides
  std::function<void()> destroyed;
};

// Creates the window, hidden: titled with the product's name, with its icon,
// dark (the page's background) from the first paint, 960 x 620 logical
// pixels inside and never smaller than 860 x 600, both scaled by the DPI of
// the monitor it is on. `events` must outlive the window. Null on failure
// (GetLastError tells why).
HWND create_main_window(HINSTANCE instance, MainWindowEvents* events);

// Shows the window (also when hidden or minimised) and brings it to the front.
void present_main_window(HWND window);

}  // namespace qv
