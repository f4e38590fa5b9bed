#include "app/shell/shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app_identity.h"
#include "app/shell/desktop_presence.h"
#include "app/shell/main_window.h"
#include "app/shell/navigation_guard.h"
#include "app/shell/page_bridge.h"
#include "app/shell/page_scheme.h"
#include "app/shell/single_instance.h"
#include "platform/log.h"

#ifdef QV_TEST_HOOKS
#include "app/shell/test_hooks.h"
#endif

namespace qv {
namespace {

// The page's local storage must outlast restarts, so the web view keeps its
// data in our own folder (owner-only). Without one, WebKit's default is used.
WebKitWebContext* make_web_context(const AppConfig& config) {
  if (!config.data_dir) return webkit_web_context_new();
  const std::string data = config.data_dir->string();
  const std::string cache = (*config.data_dir / "cache").string();
  if (g_mkdir_with_parents(data.c_str(), 0700) != 0) return webkit_web_context_new();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

WebKitSettings* make_settings() {
  WebKitSettings* settings = webkit_settings_new();
  // Software rendering draws this page correctly and keeps WebKit's helper
  // processes some 70 MiB smaller.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, FALSE);
  return settings;
}

// The colour the page paints behind everything. The window and the view show
// it from their first frame, so nothing light flashes before the page's own
// first paint.
constexpr GdkRGBA kPageBackground{0x16 / 255.0, 0x14 / 255.0, 0x1C / 255.0, 1.0};

void paint_dark_until_the_page_paints(GtkWidget* window, WebKitWebView* view) {
  webkit_web_view_set_background_color(view, &kPageBackground);
  GtkCssProvider* css = gtk_css_provider_new();
  gtk_css_provider_load_from_data(css, "window { background-color: #16141C; }", -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);
}

// The page is laid out for 100 %; nothing may zoom it.
void keep_unzoomed(GObject* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(view)) != 1.0) {
    webkit_web_view_set_zoom_level(WEBKIT_WEB_VIEW(view), 1.0);
  }
}

}  // namespace

int run_shell(AppState& state, const AppConfig& config) {
  const InstanceClaim claim = claim_instance(instance_folder());
  if (claim.role == InstanceRole::HandedOver) {
    log_line("shell: Quarvelin VPN is already running: its window is shown");
    return 0;
  }
  if (claim.role == InstanceRole::NoAnswer) {
    log_line("shell: error while running the application: Quarvelin VPN is already running but does not answer");
    return 101;
  }

  g_set_prgname(kAppIdentifier);
  g_set_application_name(kProductName);
  if (!gtk_init_check(nullptr, nullptr)) {
    log_line("shell: error while running the application: cannot open the display");
    return 101;
  }

  WebKitWebContext* context = make_web_context(config);
  register_page_scheme(context, config.content_policy);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitSettings* settings = make_settings();
  GtkWidget* view_widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                                   "user-content-manager", content, "settings", settings,
                                                   nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  WebKitWebView* view = WEBKIT_WEB_VIEW(view_widget);

  install_page_bridge(view, webkit_web_view_get_user_content_manager(view), state);
  install_navigation_guard(view);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(keep_unzoomed), nullptr);
  // Files dropped on the window are not the page's business: the view
  // accepts no drops at all, so no drag events and no file:// navigation.
  gtk_drag_dest_unset(view_widget);
#ifdef QV_TEST_HOOKS
  install_test_hooks(view);
#endif

  GtkWidget* window = create_main_window(view_widget);
  paint_dark_until_the_page_paints(window, view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Tray icon, notices, and closing to the tray while the tunnel is up.
  install_desktop_presence(window, view);
  listen_for_later_starts(claim, [window] {
    gtk_widget_show(window);
    gtk_window_present(GTK_WINDOW(window));
  });

  webkit_web_view_load_uri(view, kPageEntry);
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view_widget);
  gtk_main();
  stop_desktop_presence();
  return 0;
}

}  // namespace qv
