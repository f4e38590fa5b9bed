#pragma once
#include <gtk/gtk.h>

#include <functional>

#include "app/desktop_status.h"

namespace qv {

// What closing and quitting need from the rest of the shell. Main thread.
struct QuitFlowHooks {
  // Runs the page's qvDesktopAction(action); `done` runs if it answers true.
  std::function<void(const char* action, std::function<void()> done)> page_action;
  std::function<bool()> tray_visible;                   // the program can be reached with the window hidden
  std::function<void()> left_running;                   // the first time closing left it running this run
  std::function<void()> quit;                           // ends the program's main loop
};

struct QuitFlow;

// Takes over the window's close. With the tunnel up (Protected or Connecting)
// and a tray icon shown, closing hides the window and the program goes on in
// the tray; otherwise closing quits, as it always has. Lives as long as the
// process.
QuitFlow* install_quit_flow(GtkWidget* window, QuitFlowHooks hooks);

// Every status the page reports, in order.
void quit_flow_status(QuitFlow* flow, const DesktopStatus& status);

// Quit from the tray: at once while unprotected; with the tunnel up, after
// asking whether to disconnect first. Disconnect and quit asks the page to
// disconnect and quits once it shows Unprotected, at the latest 2 s after the
// page said the tunnel is down (the service's side of the disconnect is
// given that long), or after 20 s when the page says nothing.
void quit_flow_request_quit(QuitFlow* flow);

}  // namespace qv
