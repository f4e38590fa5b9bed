#include "app/shell/tray_icon.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <utility>

#include "app/app_identity.h"
#include "app/shell/tray_icon_images.h"
#include "platform/log.h"

namespace qv {

struct TrayIcon {
  GDBusConnection* bus = nullptr;  // the session bus, once we have it
  std::string icon_folder;
  TrayActions actions;
  bool host_present = false;  // the session bus has a StatusNotifierWatcher
  bool registered = false;    // our item is registered with it
  bool visible = false;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // ours; the indicator holds a reference too
  guint register_check = 0;   // the timeout that looks whether our item was taken up
  int remakes = 0;            // indicators made again after one was not taken up
  GtkWidget* connect_item = nullptr;
  GtkWidget* disconnect_item = nullptr;
  DesktopStatus status;
};

namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

// The indicator library gets the bus on its own, and when the tray host's
// name turns up before that it asks the host with no bus and never registers
// (seen under load). An item not taken up this long after a host is there is
// made again; a host that answers at all answers well within it.
constexpr guint kRegisterWaitSeconds = 5;
constexpr int kMaxRemakes = 3;

// The icon theme's own VPN icons, for when our images could not be written.
const char* standard_icon_name(ConnectionShown shown) {
  switch (shown) {
    case ConnectionShown::Protected:
      return "network-vpn-symbolic";
    case ConnectionShown::Connecting:
    case ConnectionShown::Disconnecting:
      return "network-vpn-acquiring-symbolic";
    case ConnectionShown::Unprotected:
      break;
  }
  return "network-vpn-disconnected-symbolic";
}

void apply_status(TrayIcon* tray) {
  if (!tray->indicator) return;
  const TrayLook look = tray_look_for(tray->status);
  const std::string icon = tray->icon_folder.empty() ? standard_icon_name(tray->status.state) : look.icon_name;
  app_indicator_set_icon_full(tray->indicator, icon.c_str(), look.icon_description.c_str());
  app_indicator_set_title(tray->indicator, look.title.c_str());
  gtk_menu_item_set_label(GTK_MENU_ITEM(tray->connect_item), look.connect_label.c_str());
  gtk_widget_set_sensitive(tray->connect_item, look.connect_enabled);
  gtk_widget_set_sensitive(tray->disconnect_item, look.disconnect_enabled);
}

void update_visible(TrayIcon* tray) {
  const bool visible = tray->host_present && tray->registered;
  if (visible == tray->visible) return;
  tray->visible = visible;
  log_line(visible ? "shell: tray icon shown" : "shell: tray icon gone: no tray host");
  if (tray->actions.host_changed) tray->actions.host_changed(visible);
}

void run_action(const std::function<void()>& action) {
  if (action) action();
}

// A host may deliver a click on an entry it shows disabled: the rules decide,
// not the host.
void on_connect(GtkMenuItem*, gpointer data) {
  auto* tray = static_cast<TrayIcon*>(data);
  if (tray_look_for(tray->status).connect_enabled) run_action(tray->actions.connect);
}
void on_disconnect(GtkMenuItem*, gpointer data) {
  auto* tray = static_cast<TrayIcon*>(data);
  if (tray_look_for(tray->status).disconnect_enabled) run_action(tray->actions.disconnect);
}
void on_show(GtkMenuItem*, gpointer data) { run_action(static_cast<TrayIcon*>(data)->actions.show_window); }
void on_quit(GtkMenuItem*, gpointer data) { run_action(static_cast<TrayIcon*>(data)->actions.quit); }

GtkWidget* add_item(GtkWidget* menu, const char* label, GCallback on_activate, TrayIcon* tray) {
  GtkWidget* item = gtk_menu_item_new_with_label(label);
  g_signal_connect(item, "activate", on_activate, tray);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  return item;
}

void create_indicator(TrayIcon* tray);

void stop_register_check(TrayIcon* tray) {
  if (tray->register_check) g_source_remove(tray->register_check);
  tray->register_check = 0;
}

void destroy_indicator(TrayIcon* tray) {
  g_signal_handlers_disconnect_by_data(tray->indicator, tray);
  // Disposing takes our item and its menu off the bus, so the next item can
  // take the paths. Our reference is left to the library on purpose: the
  // library's handler for an answer from the host still on its way drops a
  // reference too, and with ours gone it would find the indicator freed.
  g_object_run_dispose(G_OBJECT(tray->indicator));
  tray->indicator = nullptr;
  gtk_widget_destroy(tray->menu);
  g_object_unref(tray->menu);
  tray->menu = nullptr;
  tray->registered = false;
}

gboolean on_register_check(gpointer data) {
  auto* tray = static_cast<TrayIcon*>(data);
  tray->register_check = 0;
  if (tray->registered || !tray->host_present) return G_SOURCE_REMOVE;
  if (tray->remakes >= kMaxRemakes) {
    log_line("shell: the tray host did not take up our icon");
    return G_SOURCE_REMOVE;
  }
  ++tray->remakes;
  log_line("shell: the tray host has not taken up our icon; making it again");
  destroy_indicator(tray);
  create_indicator(tray);
  return G_SOURCE_REMOVE;
}

void start_register_check(TrayIcon* tray) {
  stop_register_check(tray);
  tray->register_check = g_timeout_add_seconds(kRegisterWaitSeconds, on_register_check, tray);
}

void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
  auto* tray = static_cast<TrayIcon*>(data);
  tray->registered = connected;
  if (connected) stop_register_check(tray);
  update_visible(tray);
}

void create_indicator(TrayIcon* tray) {
  GtkWidget* menu = gtk_menu_new();
  tray->menu = GTK_WIDGET(g_object_ref_sink(menu));
  tray->connect_item = add_item(menu, "Connect", G_CALLBACK(on_connect), tray);
  tray->disconnect_item = add_item(menu, "Disconnect", G_CALLBACK(on_disconnect), tray);
  gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
  GtkWidget* show = add_item(menu, "Show window", G_CALLBACK(on_show), tray);
  add_item(menu, "Quit", G_CALLBACK(on_quit), tray);
  gtk_widget_show_all(menu);

  const TrayLook look = tray_look_for(tray->status);
  tray->indicator = app_indicator_new(kAppIdentifier, tray->icon_folder.empty() ? standard_icon_name(tray->status.state)
                                                                                : look.icon_name.c_str(),
                                      APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->icon_folder.empty()) app_indicator_set_icon_theme_path(tray->indicator, tray->icon_folder.c_str());
  g_signal_connect(tray->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed), tray);
  app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
  // A middle click on the icon brings the window back.
  app_indicator_set_secondary_activate_target(tray->indicator, show);
  apply_status(tray);
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  start_register_check(tray);
}

void on_watcher_appeared(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto* tray = static_cast<TrayIcon*>(data);
  tray->host_present = true;
  // Made once, when first needed: the indicator itself follows the watcher
  // going and coming back from then on.
  if (!tray->indicator) {
    create_indicator(tray);
  } else if (!tray->registered) {
    start_register_check(tray);
  }
  update_visible(tray);
}

void on_watcher_vanished(GDBusConnection*, const gchar*, gpointer data) {
  auto* tray = static_cast<TrayIcon*>(data);
  tray->host_present = false;
  stop_register_check(tray);
  update_visible(tray);
}

void on_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* tray = static_cast<TrayIcon*>(data);
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_finish(result, &error);
  if (!bus) {
    log_line(std::string("shell: no session bus, so no tray icon: ") + (error ? error->message : "unknown error"));
    if (error) g_error_free(error);
    return;
  }
  // Held for the life of the process, like the watch.
  tray->bus = bus;
  g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher_appeared,
                                 on_watcher_vanished, tray, nullptr);
}

}  // namespace

TrayLook tray_look_for(const DesktopStatus& status) {
  TrayLook look;
  look.icon_name = tray_icon_name(status.state);
  const std::string product = kProductName;
  switch (status.state) {
    case ConnectionShown::Protected:
      look.icon_description = "Protected";
      look.title = product + ": Protected" + (status.location.empty() ? "" : " via " + status.location);
      break;
    case ConnectionShown::Connecting:
      look.icon_description = "Connecting";
      look.title = product + ": Connecting";
      break;
    case ConnectionShown::Disconnecting:
      look.icon_description = "Disconnecting";
      look.title = product + ": Disconnecting";
      break;
    case ConnectionShown::Unprotected:
      look.icon_description = "Unprotected";
      look.title = product + ": Unprotected";
      break;
  }
  look.connect_label = status.target.empty() ? "Connect" : "Connect to " + status.target;
  look.connect_enabled = status.signed_in && status.state == ConnectionShown::Unprotected;
  look.disconnect_enabled = status.state == ConnectionShown::Protected;
  return look;
}

TrayIcon* start_tray_icon(std::string icon_folder, TrayActions actions) {
  auto* tray = new TrayIcon{};
  tray->icon_folder = std::move(icon_folder);
  tray->actions = std::move(actions);
  g_bus_get(G_BUS_TYPE_SESSION, nullptr, on_bus, tray);
  return tray;
}

void tray_icon_show_status(TrayIcon* tray, const DesktopStatus& status) {
  tray->status = status;
  apply_status(tray);
}

bool tray_icon_visible(const TrayIcon* tray) { return tray && tray->visible; }

void stop_tray_icon(TrayIcon* tray) {
  // The process ends right after: the answer to the menu click that quit,
  // and whatever else is queued, must still reach the bus.
  if (tray && tray->bus) g_dbus_connection_flush_sync(tray->bus, nullptr, nullptr);
}

}  // namespace qv
