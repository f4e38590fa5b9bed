#include "app/shell/desktop_notices.h"

#include <libnotify/notify.h>

#include "app/app_identity.h"
#include "platform/log.h"

namespace qv {
namespace {

// libnotify talks to the server with blocking D-Bus calls: everything of it
// runs on this one thread, whose own main context also receives the server's
// signals about our notices.
struct NoticeThread {
  GMainContext* context = nullptr;
  bool ready = false;             // notify_init done
  bool told_unavailable = false;  // the one log line without a server
};

struct PendingNotice {
  NoticeThread* thread;
  Notice notice;
  std::string icon;
};

gpointer run_notice_thread(gpointer data) {
  auto* thread = static_cast<NoticeThread*>(data);
  g_main_context_push_thread_default(thread->context);
  thread->ready = notify_init(kProductName);
  GMainLoop* loop = g_main_loop_new(thread->context, FALSE);
  g_main_loop_run(loop);  // for the life of the process
  return nullptr;
}

NoticeThread* notice_thread() {
  static NoticeThread* thread = [] {
    auto* t = new NoticeThread{};
    t->context = g_main_context_new();
    GThread* worker = g_thread_try_new("qv-notices", run_notice_thread, t, nullptr);
    if (!worker) {
      log_line("shell: desktop notices are off: no thread for them");
      return static_cast<NoticeThread*>(nullptr);
    }
    g_thread_unref(worker);
    return t;
  }();
  return thread;
}

std::string icon_for_server(const std::string& icon) {
  // A file is named by a file:// address; anything else is a theme name.
  if (!g_path_is_absolute(icon.c_str())) return icon;
  gchar* uri = g_filename_to_uri(icon.c_str(), nullptr, nullptr);
  std::string out = uri ? uri : "";
  g_free(uri);
  return out;
}

// The body as the server reads it. A server that renders markup would take
// a location named "Trinidad & Tobago" for broken markup and one carrying a
// tag for a link; one that does not shows the text as it is.
std::string body_for_server(const std::string& body) {
  bool markup = false;
  GList* caps = notify_get_server_caps();
  for (GList* c = caps; c; c = c->next) {
    if (g_strcmp0(static_cast<const char*>(c->data), "body-markup") == 0) markup = true;
  }
  g_list_free_full(caps, g_free);
  if (!markup) return body;
  gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
  std::string out = escaped;
  g_free(escaped);
  return out;
}

gboolean show_on_notice_thread(gpointer data) {
  auto* pending = static_cast<PendingNotice*>(data);
  NoticeThread* thread = pending->thread;
  GError* error = nullptr;
  bool shown = false;
  if (thread->ready) {
    const std::string icon = icon_for_server(pending->icon);
    const std::string body = body_for_server(pending->notice.body);
    NotifyNotification* n = notify_notification_new(pending->notice.summary.c_str(), body.c_str(),
                                                    icon.empty() ? nullptr : icon.c_str());
    notify_notification_set_hint_string(n, "desktop-entry", kAppIdentifier);
    notify_notification_set_urgency(n, pending->notice.urgent ? NOTIFY_URGENCY_CRITICAL : NOTIFY_URGENCY_NORMAL);
    shown = notify_notification_show(n, &error);
    g_object_unref(n);
  }
  if (!shown && !thread->told_unavailable) {
    thread->told_unavailable = true;
    log_line(std::string("shell: desktop notices are not shown: ") +
             (error ? error->message : "the notification library did not start"));
  }
  if (error) g_error_free(error);
  delete pending;
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_desktop_notice(const Notice& notice, const std::string& icon) {
  NoticeThread* thread = notice_thread();
  if (!thread) return;
  // A source of the thread's context: runs there, in the order posted.
  GSource* source = g_idle_source_new();
  g_source_set_callback(source, show_on_notice_thread, new PendingNotice{thread, notice, icon}, nullptr);
  g_source_attach(source, thread->context);
  g_source_unref(source);
}

}  // namespace qv
