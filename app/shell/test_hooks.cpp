#include "app/shell/test_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

namespace qv {
namespace {

void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    print_line(std::string("QV_TEST_ERROR ") + (error ? error->message : "no result"));
    if (error) g_error_free(error);
    return;
  }
  char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  print_line(std::string("QV_TEST_RESULT ") + (json ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static bool ran = false;
  if (event != WEBKIT_LOAD_FINISHED || ran) return;
  ran = true;
  const char* body = std::getenv("QV_TEST_SCRIPT");
  if (!body || !*body) return;
  webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr, on_script_done,
                                                 nullptr);
}

// 'ready' once the page's own script has run; 'mark:NAME' whenever a test
// script wants the driver to act at that point (take a screenshot, say).
void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const std::string message = text ? text : "";
  g_free(text);
  if (message.starts_with("mark:")) {
    print_line("QV_TEST_MARK " + message.substr(5));
    return;
  }
  static bool seen = false;
  if (message != "ready" || seen) return;
  seen = true;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  print_line("QV_TEST_PAGE_READY " + std::to_string(now.tv_sec * 1'000'000'000LL + now.tv_nsec));
}

}  // namespace

void install_test_hooks(WebKitWebView* view) {
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);

  // Runs right after the page's own (synchronous, end-of-body) script.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  g_signal_connect(content, "script-message-received::qvtest", G_CALLBACK(on_test_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "qvtest");
  WebKitUserScript* ready = webkit_user_script_new(
      "window.webkit.messageHandlers.qvtest.postMessage('ready');", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, ready);
  webkit_user_script_unref(ready);
}

}  // namespace qv
