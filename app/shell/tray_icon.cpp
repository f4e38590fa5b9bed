#include "app/shell/tray_icon.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <utility>

#include "app/app_identity.h"
#include "app/desktop_presentation.h"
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
  GtkWidget* items[4] = {};   // by TrayCommand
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
const char* standard_icon_name(TrayIconLook look) {
  switch (look) {
    case TrayIconLook::Protected:
      return "network-vpn-symbolic";
    case TrayIconLook::Connecting:
      return "network-vpn-acquiring-symbolic";
    case TrayIconLook::Unprotected:
      break;
  }
  return "network-vpn-disconnected-symbolic";
}

const char* icon_name(const TrayIcon* tray, TrayIconLook look) {
  return tray->icon_folder.empty() ? standard_icon_name(look) : tray_icon_name(look);
}

GtkWidget*& item_for(TrayIcon* tray, TrayCommand command) { return tray->items[static_cast<int>(command)]; }

void apply_status(TrayIcon* tray) {
  if (!tray->indicator) return;
  const TrayLook look = tray_look_for(tray->status);
  app_indicator_set_icon_full(tray->indicator, icon_name(tray, look.icon), look.icon_description.c_str());
  app_indicator_set_title(tray->indicator, look.tooltip.c_str());
  for (const TrayMenuItem& entry : look.menu) {
    GtkWidget* item = item_for(tray, entry.command);
    // Menus over D-Bus read '_' as an access key: a name's own underscores
    // are doubled so they show.
    gtk_menu_item_set_label(GTK_MENU_ITEM(item), escape_access_keys(entry.label, '_').c_str());
    gtk_widget_set_sensitive(item, entry.enabled);
  }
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
void on_activate(GtkMenuItem* item, gpointer data) {
  auto* tray = static_cast<TrayIcon*>(data);
  for (int i = 0; i < 4; ++i) {
    if (tray->items[i] != GTK_WIDGET(item)) continue;
    const auto command = static_cast<TrayCommand>(i);
    if (!tray_command_allowed(tray->status, command)) return;
    switch (command) {
      case TrayCommand::Connect:
        return run_action(tray->actions.connect);
      case TrayCommand::Disconnect:
        return run_action(tray->actions.disconnect);
      case TrayCommand::ShowWindow:
        return run_action(tray->actions.show_window);
      case TrayCommand::Quit:
        return run_action(tray->actions.quit);
    }
  }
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
  const TrayLook look = tray_look_for(tray->status);
  for (const TrayMenuItem& entry : look.menu) {
    if (entry.command == TrayCommand::ShowWindow) {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    }
    GtkWidget* item = gtk_menu_item_new_with_mnemonic("");
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), tray);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
    item_for(tray, entry.command) = item;
  }
  gtk_widget_show_all(menu);

  tray->indicator = app_indicator_new(kAppIdentifier, icon_name(tray, look.icon), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!tray->icon_folder.empty()) app_indicator_set_icon_theme_path(tray->indicator, tray->icon_folder.c_str());
  g_signal_connect(tray->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed), tray);
  app_indicator_set_menu(tray->indicator, GTK_MENU(menu));
  // A middle click on the icon brings the window back.
  app_indicator_set_secondary_activate_target(tray->indicator, item_for(tray, TrayCommand::ShowWindow));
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
