#include "app/shell_windows/desktop_presence.h"

#include <wrl/client.h>

#include <string>

#include "app/desktop_presentation.h"
#include "app/desktop_status.h"
#include "app/shell_windows/main_window.h"
#include "app/shell_windows/page_action.h"
#include "app/shell_windows/quit_dialog.h"
#include "app/shell_windows/tray_icon.h"
#include "app/shell_windows/window_thread.h"
#include "platform/log.h"

namespace qv {
namespace {

using Microsoft::WRL::ComPtr;

// A disconnect takes a few seconds; one that does not end in this time must
// not keep the program around for ever after the user asked it to quit.
constexpr UINT kDisconnectWaitMs = 20000;
constexpr UINT_PTR kDisconnectWaitTimer = 1;
// Once the tunnel is down the page still tells the service, which a slow
// service makes take long: it gets this long before the program ends anyway.
constexpr UINT kReleaseWaitMs = 2000;
constexpr UINT_PTR kReleaseWaitTimer = 2;

struct Presence {
  HWND window = nullptr;
  ComPtr<ICoreWebView2> view;
  TrayIcon* tray = nullptr;
  DesktopStatus status;
  NoticeTracker notices;
  bool told_left_running = false;
  bool asking = false;                 // the quit question is open
  bool disconnecting_to_quit = false;  // answered "Disconnect and quit": waiting for the tunnel to go down
  bool quitting = false;
};

Presence* g_presence = nullptr;  // UI thread only

void quit_now(Presence* presence, const char* why) {
  if (presence->quitting) return;
  presence->quitting = true;
  log_line(std::string("shell: quitting: ") + why);
  DestroyWindow(presence->window);
}

void apply_status(Presence* presence, const DesktopStatus& status) {
  presence->status = status;
  tray_icon_show_status(presence->tray, status);
  if (auto notice = notice_for(presence->notices, status)) tray_icon_notify(presence->tray, *notice);
  if (presence->disconnecting_to_quit && status.state == ConnectionShown::Unprotected) {
    quit_now(presence, "disconnected");
  }
}

void CALLBACK on_disconnect_wait_over(HWND window, UINT, UINT_PTR timer, DWORD) {
  KillTimer(window, timer);
  if (g_presence && g_presence->disconnecting_to_quit) {
    quit_now(g_presence, "the tunnel was not seen going down within 20 s of asking to disconnect");
  }
}

void CALLBACK on_release_wait_over(HWND window, UINT, UINT_PTR timer, DWORD) {
  KillTimer(window, timer);
  if (g_presence && g_presence->disconnecting_to_quit) quit_now(g_presence, "the tunnel is down");
}

void request_quit(Presence* presence) {
  if (presence->quitting || presence->disconnecting_to_quit || presence->asking) return;
  if (!tunnel_shown_up(presence->status)) {
    quit_now(presence, "asked from the tray");
    return;
  }
  presence->asking = true;
  const QuitChoice choice = ask_disconnect_before_quitting(IsWindowVisible(presence->window) ? presence->window : nullptr);
  presence->asking = false;
  switch (choice) {
    case QuitChoice::Cancel:
      log_line("shell: quitting cancelled");
      return;
    case QuitChoice::QuitStayConnected:
      quit_now(presence, "the tunnel stays up as asked");
      return;
    case QuitChoice::DisconnectAndQuit:
      break;
  }
  // The question may have stood while the tunnel went down anyway.
  if (presence->status.state == ConnectionShown::Unprotected) {
    quit_now(presence, "unprotected");
    return;
  }
  presence->disconnecting_to_quit = true;
  log_line("shell: disconnecting before quitting");
  // The page answers as soon as the tunnel is down, before it has told the
  // service; the program waits a little for that, not for ever.
  run_page_action(presence->view.Get(), "disconnect-for-quit", [presence] {
    if (presence->disconnecting_to_quit) {
      SetTimer(presence->window, kReleaseWaitTimer, kReleaseWaitMs, on_release_wait_over);
    }
  });
  SetTimer(presence->window, kDisconnectWaitTimer, kDisconnectWaitMs, on_disconnect_wait_over);
}

}  // namespace

void install_desktop_presence(HWND window) {
  auto* presence = new Presence{};
  g_presence = presence;
  presence->window = window;

  TrayActions actions;
  actions.connect = [presence] { run_page_action(presence->view.Get(), "connect"); };
  actions.disconnect = [presence] { run_page_action(presence->view.Get(), "disconnect"); };
  actions.show_window = [presence] { present_main_window(presence->window); };
  actions.quit = [presence] { request_quit(presence); };
  presence->tray = start_tray_icon(GetModuleHandleW(nullptr), std::move(actions));
  presence->status = last_desktop_status();
  tray_icon_show_status(presence->tray, presence->status);

  set_desktop_status_sink([window](const DesktopStatus& status) {
    // On the command's thread: a copy goes over to the UI thread.
    run_on_window_thread(window, [status] {
      if (g_presence) apply_status(g_presence, status);
    });
  });
}

void attach_desktop_presence(ICoreWebView2* view) {
  if (g_presence) g_presence->view = view;
}

void desktop_close_requested() {
  Presence* presence = g_presence;
  if (!presence) return;
  if (!tunnel_shown_up(presence->status) || !tray_icon_visible(presence->tray)) {
    DestroyWindow(presence->window);
    return;
  }
  ShowWindow(presence->window, SW_HIDE);
  log_line("shell: window closed with the tunnel up: the program stays in the tray");
  if (!presence->told_left_running) {
    presence->told_left_running = true;
    tray_icon_notify(presence->tray, still_running_notice());
  }
}

void stop_desktop_presence() {
  set_desktop_status_sink(nullptr);
  if (g_presence) {
    stop_tray_icon(g_presence->tray);
    g_presence->view.Reset();
  }
}

}  // namespace qv
