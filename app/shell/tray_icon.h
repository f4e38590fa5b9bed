#pragma once
#include <functional>
#include <string>

#include "app/desktop_status.h"

namespace qv {

// What the tray icon's menu asks of the program, and what it tells about the
// tray host. All called on the GTK main thread.
struct TrayActions {
  std::function<void()> connect;
  std::function<void()> disconnect;
  std::function<void()> show_window;
  std::function<void()> quit;
  // A tray host now shows our icon (true), or no longer does (false).
  std::function<void(bool)> host_changed;
};

struct TrayIcon;

// Looks for a tray host on the session bus (an owner of
// org.kde.StatusNotifierWatcher) without waiting for the bus, and shows our
// status icon with its menu once there is one. The icon's images are read
// from `icon_folder` (see tray_icon_images.h); an empty folder means the
// icon theme's standard VPN icons instead. An icon the host has not taken up
// a few seconds after it appeared is made again (up to three times). Without
// a session bus or a host nothing is shown and
// `host_changed` is never called with true. GTK main thread only; lives as
// long as the process.
TrayIcon* start_tray_icon(std::string icon_folder, TrayActions actions);

// Icon, title and menu for what the page shows now.
void tray_icon_show_status(TrayIcon* tray, const DesktopStatus& status);

// True while a tray host shows the icon: the program can be reached with the
// window hidden.
bool tray_icon_visible(const TrayIcon* tray);

// Sends what is still queued for the bus; the process is about to end.
void stop_tray_icon(TrayIcon* tray);

}  // namespace qv
