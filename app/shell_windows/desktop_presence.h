#pragma once
#include <windows.h>

#include "webview2_mingw.h"

namespace qv {

// The program on the desktop outside its window: the notification-area icon
// and its menu, the notices, and what closing the window and quitting do.
// Takes the page's status reports (desktop_status.h) from the command
// threads over to the UI thread. Call once the window exists, before the
// message loop; lives as long as the process.
void install_desktop_presence(HWND window);

// The web view the tray's Connect and Disconnect reach, through the page's
// qvDesktopAction, exactly as its own buttons.
void attach_desktop_presence(ICoreWebView2* view);

// The user closes the window: with the tunnel up and our icon in the
// notification area the window hides and the program goes on there (told
// once per run); otherwise the window goes and the program ends.
void desktop_close_requested();

// Stops taking status reports and takes the icon away: the window is gone.
void stop_desktop_presence();

}  // namespace qv
