#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace qv {

// The program on the desktop outside its window: the tray icon and its menu,
// the notices, and what closing the window and quitting do. Takes the page's
// status reports (desktop_status.h) from the command threads over to the GTK
// main thread, and the tray's Connect and Disconnect to the page's
// qvDesktopAction. The tray is looked for once the window is up, so it costs
// the start nothing. Call once, before the main loop; lives as long as the
// process.
void install_desktop_presence(GtkWidget* window, WebKitWebView* view);

// Stops taking status reports: the window is gone.
void stop_desktop_presence();

}  // namespace qv
