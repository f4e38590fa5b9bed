/*
 * Ties the window to the desktop outside it through one Presence record that every callback
 * captures. Status reports arrive on command threads through the status sink, hop to the main
 * thread as copies via g_idle_add, and there update the tray, the quit flow and the notices. Tray
 * menu entries and quit-flow hooks both reach the page through run_page_action, which awaits
 * qvDesktopAction and runs a follow-up only on a true answer. The tray itself is started from an
 * idle callback.
 */
#include "app/shell/desktop_presence.h"

#include <functional>
#include <string>
#include <utility>

#include "app/app_identity.h"
#include "app/desktop_status.h"
#include "app/shell/desktop_notices.h"
#include "app/shell/quit_flow.h"
#include "app/shell/tray_icon.h"
#include "app/shell/tray_icon_images.h"
#include "platform/log.h"

namespace qv {
namespace {

// Created once by install_desktop_presence and never freed, so the raw pointer held by each
// callback stays valid for the whole process.
struct Presence {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  // Null until start_tray has run from the idle queue; apply_status skips the tray while it is
  // still null.
  TrayIcon* tray = nullptr;
  QuitFlow* quit = nullptr;
  NoticeTracker notices;
  std::string notice_icon = kAppIdentifier;  // the installed icon's name until our file is written
};

Presence* g_presence = nullptr;  // the one window's; main thread only

// Carries its own copy of the status across threads, so the command thread's value need not
// outlive it; apply_status deletes it.
struct StatusHop {
  Presence* presence;
  DesktopStatus status;
};

// One per page call, deleted in on_page_action_done on both the success and the error path.
struct ActionCall {
  std::string action;
  std::function<void()> done;  // when the page's action answered true
};

void on_page_action_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<ActionCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) {
    // Only a boolean true counts: any other answer, even a truthy non-boolean, leaves done
    // uncalled.
    const bool yes = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    g_object_unref(value);
    if (yes && call->done) call->done();
  } else {
    log_line("shell: the page did not " + call->action + ": " + (error ? error->message : "no answer"));
  }
  if (error) g_error_free(error);
  delete call;
}

// The page does the connecting and disconnecting, exactly as its own buttons
// do; the action name goes in as an argument, never as script text.
void run_page_action(Presence* presence, const char* action, std::function<void()> done = {}) {
  GVariantDict args;
  // The dictionary's entries become the function's arguments, so the script sees the action name
  // as the variable action.
  g_variant_dict_init(&args, nullptr);
  g_variant_dict_insert(&args, "action", "s", action);
  webkit_web_view_call_async_javascript_function(presence->view, "return await qvDesktopAction(action);", -1,
                                                 g_variant_dict_end(&args), nullptr, nullptr, nullptr,
                                                 on_page_action_done, new ActionCall{action, std::move(done)});
}

void show_window(Presence* presence) {
  gtk_widget_show(presence->window);
  // Present also raises and focuses a window that is already visible but behind others.
  gtk_window_present(GTK_WINDOW(presence->window));
}

gboolean apply_status(gpointer data) {
  auto* hop = static_cast<StatusHop*>(data);
  Presence* presence = hop->presence;
  if (presence->tray) tray_icon_show_status(presence->tray, hop->status);
  // Runs even before the tray exists, since the quit flow does not depend on it.
  quit_flow_status(presence->quit, hop->status);
  // The icon is whatever notice_icon holds now: the installed icon's name before start_tray writes
  // the images, the written file's path afterwards.
  if (auto notice = notice_for(presence->notices, hop->status)) post_desktop_notice(*notice, presence->notice_icon);
  delete hop;
  return G_SOURCE_REMOVE;
}

void on_host_changed(Presence* presence, bool visible) {
  // Hidden with no tray to bring it back, the program could only be killed.
  if (!visible && !gtk_widget_get_visible(presence->window)) {
    log_line("shell: the tray host is gone: showing the window again");
    show_window(presence);
  }
}

gboolean start_tray(gpointer data) {
  auto* presence = static_cast<Presence*>(data);
  std::string folder;
  // On failure the folder stays empty and notices keep using the theme icon name.
  if (auto images = write_tray_icon_images(tray_icon_folder())) {
    folder = images->folder.string();
    presence->notice_icon = images->product_icon.string();
  } else {
    log_line("shell: tray icon images not written, using the icon theme's: " + images.error());
  }
  TrayActions actions;
  actions.connect = [presence] {
    log_line("shell: tray: connect");
    run_page_action(presence, "connect");
  };
  actions.disconnect = [presence] {
    log_line("shell: tray: disconnect");
    run_page_action(presence, "disconnect");
  };
  actions.show_window = [presence] { show_window(presence); };
  actions.quit = [presence] { quit_flow_request_quit(presence->quit); };
  actions.host_changed = [presence](bool visible) { on_host_changed(presence, visible); };
  presence->tray = start_tray_icon(folder, std::move(actions));
  // What the page reported before the tray existed.
  tray_icon_show_status(presence->tray, last_desktop_status());
  return G_SOURCE_REMOVE;
}

}  // namespace

void install_desktop_presence(GtkWidget* window, WebKitWebView* view) {
  // Never freed; g_presence lets stop_desktop_presence reach it without an argument.
  auto* presence = new Presence{};
  g_presence = presence;
  presence->window = window;
  presence->view = view;

  QuitFlowHooks hooks;
  hooks.page_action = [presence](const char* action, std::function<void()> done) {
    run_page_action(presence, action, std::move(done));
  };
  hooks.tray_visible = [presence] { return tray_icon_visible(presence->tray); };
  hooks.left_running = [presence] { post_desktop_notice(still_running_notice(), presence->notice_icon); };
  hooks.quit = [] { gtk_main_quit(); };
  presence->quit = install_quit_flow(window, std::move(hooks));

  set_desktop_status_sink([presence](const DesktopStatus& status) {
    // On the command's thread: a copy goes over to the main thread.
    g_idle_add(apply_status, new StatusHop{presence, status});
  });
  // Queued rather than called here, so finding the tray waits until the main loop runs.
  g_idle_add(start_tray, presence);
}

void stop_desktop_presence() {
  // Cleared first so no new hop is queued; hops already queued still run against the Presence,
  // which is never freed.
  set_desktop_status_sink(nullptr);
  // Null when install_desktop_presence never ran.
  if (g_presence) stop_tray_icon(g_presence->tray);
}

}  // namespace qv
