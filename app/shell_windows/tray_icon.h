#pragma once
#include <windows.h>

#include <functional>

#include "app/desktop_presentation.h"
#include "app/desktop_status.h"

namespace qv {

// What the notification-area icon asks of the program. UI thread.
struct TrayActions {
  std::function<void()> connect;
  std::function<void()> disconnect;
  std::function<void()> show_window;
  std::function<void()> quit;
};

struct TrayIcon;

// Adds our icon to the notification area (and again whenever Explorer
// restarts), with the menu "Connect to <location>" / "Disconnect" / "Show
// window" / "Quit" on a right click and the window on a left click. UI
// thread; lives as long as the process.
TrayIcon* start_tray_icon(HINSTANCE instance, TrayActions actions);

// Icon, tooltip and menu for what the page shows now.
void tray_icon_show_status(TrayIcon* tray, const DesktopStatus& status);

// True while the notification area holds our icon: the program can be
// reached with the window hidden.
bool tray_icon_visible(const TrayIcon* tray);

// Shows a notice from the icon (Windows shows it as a notification); nothing
// without an icon.
void tray_icon_notify(TrayIcon* tray, const Notice& notice);

// Takes the icon away: the process is about to end.
void stop_tray_icon(TrayIcon* tray);

}  // namespace qv
