#include "app/shell/quit_flow.h"

#include <utility>

#include "app/desktop_presentation.h"
#include "app/shell/quit_dialog.h"
#include "platform/log.h"

namespace qv {

struct QuitFlow {
  GtkWidget* window = nullptr;
  QuitFlowHooks hooks;
  DesktopStatus status;
  bool told_left_running = false;
  GtkWindow* dialog = nullptr;         // the question, while it is open
  bool disconnecting_to_quit = false;  // answered "Disconnect and quit", waiting for Unprotected
  bool quitting = false;
};

namespace {

// A disconnect takes a few seconds; one that does not end in this time must
// not keep the program around for ever after the user asked it to quit.
constexpr guint kDisconnectWaitMs = 20'000;
// Once the tunnel is down the page still tells the service, which a slow
// service makes take long: it gets this long before the program ends anyway.
constexpr guint kReleaseWaitMs = 2'000;
// These waits use g_timeout_add, not g_timeout_add_seconds: the latter rounds
// its deadline to a whole second and may fire a quarter of a second early,
// which would cut the service's time short.

void quit_now(QuitFlow* flow, const char* why) {
  if (flow->quitting) return;
  flow->quitting = true;
  log_line(std::string("shell: quitting: ") + why);
  if (flow->hooks.quit) flow->hooks.quit();
}

gboolean on_delete(GtkWidget* window, GdkEvent*, gpointer data) {
  auto* flow = static_cast<QuitFlow*>(data);
  if (!tunnel_shown_up(flow->status) || !flow->hooks.tray_visible || !flow->hooks.tray_visible()) return FALSE;
  gtk_widget_hide(window);
  log_line("shell: window closed with the tunnel up: the program stays in the tray");
  if (!flow->told_left_running) {
    flow->told_left_running = true;
    if (flow->hooks.left_running) flow->hooks.left_running();
  }
  return TRUE;
}

gboolean on_release_wait_over(gpointer data) {
  auto* flow = static_cast<QuitFlow*>(data);
  if (flow->disconnecting_to_quit) quit_now(flow, "the tunnel is down");
  return G_SOURCE_REMOVE;
}

gboolean on_disconnect_wait_over(gpointer data) {
  auto* flow = static_cast<QuitFlow*>(data);
  if (flow->disconnecting_to_quit) {
    quit_now(flow, "the tunnel was not seen going down within 20 s of asking to disconnect");
  }
  return G_SOURCE_REMOVE;
}

void on_answer(QuitFlow* flow, QuitChoice choice) {
  flow->dialog = nullptr;
  switch (choice) {
    case QuitChoice::Cancel:
      log_line("shell: quitting cancelled");
      return;
    case QuitChoice::QuitStayConnected:
      quit_now(flow, "the tunnel stays up as asked");
      return;
    case QuitChoice::DisconnectAndQuit:
      break;
  }
  // The question may have stood while the tunnel went down anyway.
  if (flow->status.state == ConnectionShown::Unprotected) {
    quit_now(flow, "unprotected");
    return;
  }
  flow->disconnecting_to_quit = true;
  log_line("shell: disconnecting before quitting");
  if (flow->hooks.page_action) {
    flow->hooks.page_action("disconnect-for-quit", [flow] {
      if (flow->disconnecting_to_quit) g_timeout_add(kReleaseWaitMs, on_release_wait_over, flow);
    });
  }
  g_timeout_add(kDisconnectWaitMs, on_disconnect_wait_over, flow);
}

}  // namespace

QuitFlow* install_quit_flow(GtkWidget* window, QuitFlowHooks hooks) {
  auto* flow = new QuitFlow{};
  flow->window = window;
  flow->hooks = std::move(hooks);
  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), flow);
  return flow;
}

void quit_flow_status(QuitFlow* flow, const DesktopStatus& status) {
  flow->status = status;
  if (flow->disconnecting_to_quit && status.state == ConnectionShown::Unprotected) {
    quit_now(flow, "disconnected");
  }
}

void quit_flow_request_quit(QuitFlow* flow) {
  if (flow->quitting || flow->disconnecting_to_quit) return;  // already on its way
  if (flow->dialog) {
    gtk_window_present(flow->dialog);
    return;
  }
  if (!tunnel_shown_up(flow->status)) {
    quit_now(flow, "asked from the tray");
    return;
  }
  GtkWindow* parent = gtk_widget_get_visible(flow->window) ? GTK_WINDOW(flow->window) : nullptr;
  flow->dialog = ask_disconnect_before_quitting(parent, [flow](QuitChoice choice) { on_answer(flow, choice); });
}

}  // namespace qv
