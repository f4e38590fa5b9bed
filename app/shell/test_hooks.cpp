/*
 * Test-only hooks on the web view that report to standard output, as prefixed lines, what a test
 * driver needs to follow and steer the program: page readiness, script results, dialogs and
 * context menus. Environment variables switch parts on: QV_TEST_SCRIPT runs one script after the
 * first finished load, QV_TEST_EVAL_STDIN runs scripts read line by line from standard input, and
 * QV_TEST_DIALOG_ANSWERS polls for dialogs and clicks their buttons. The context-menu reports and
 * the page-ready message are installed whatever the environment says. All output goes through
 * print_line, so a driver can read it line by line.
 */
#include "app/shell/test_hooks.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qv {
namespace {

// Flushed after every line: standard output into a pipe is block-buffered, and without the flush a
// driver could wait for a line that has already been written.
void print_line(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void on_script_done(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  // A failed call without a GError still prints an error line, with "no result" as its text.
  if (!value) {
    print_line(std::string("QV_TEST_ERROR ") + (error ? error->message : "no result"));
    if (error) g_error_free(error);
    return;
  }
  // A function that returns nothing prints "null", as does any value jsc_value_to_json gives no
  // text for.
  char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
  print_line(std::string("QV_TEST_RESULT ") + (json ? json : "null"));
  g_free(json);
  g_object_unref(value);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  // Static, so the script runs only on the first finished load of the process; reloads and later
  // navigations do not run it again.
  static bool ran = false;
  if (event != WEBKIT_LOAD_FINISHED || ran) return;
  ran = true;
  const char* body = std::getenv("QV_TEST_SCRIPT");
  // An unset or empty variable runs nothing, and the flag above is already set.
  if (!body || !*body) return;
  // The variable holds the body of an async function, so it may await and return; its result is
  // printed by on_script_done.
  webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr, nullptr, on_script_done,
                                                 nullptr);
}

// 'ready' once the page's own script has run; 'mark:NAME' whenever a test
// script wants the driver to act at that point (take a screenshot, say).
void on_test_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  // A message that is not a string becomes empty and matches neither branch below.
  char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
  const std::string message = text ? text : "";
  g_free(text);
  // For example "mark:shot1" prints "QV_TEST_MARK shot1"; marks are passed on every time, with no
  // check for repeats.
  if (message.starts_with("mark:")) {
    print_line("QV_TEST_MARK " + message.substr(5));
    return;
  }
  // The injected script posts "ready" on each load of the top frame, but only the first is
  // reported.
  static bool seen = false;
  if (message != "ready" || seen) return;
  seen = true;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // Wall-clock nanoseconds since the epoch, so the driver can set it against its own clock; 12 s
  // and 5 ns print as 12000000005.
  print_line("QV_TEST_PAGE_READY " + std::to_string(now.tv_sec * 1'000'000'000LL + now.tv_nsec));
}

// QV_TEST_EVAL_STDIN=1: each line on standard input is {"id": ..., "script":
// "..."}, the body of an async function run in the page at once; its result
// goes out as "QV_TEST_EVAL <id> <json>" (or "QV_TEST_EVAL_ERROR <id> <text>").
// Lets a test act on the page at moments of its own choosing.
struct EvalCall {
  // The request's id as JSON text, so it comes back as sent: 7 prints as 7, "a" prints with its
  // quotes.
  std::string id;
};

// Takes ownership of the call allocated in on_stdin_line and deletes it once the result is
// printed.
void on_eval_done(GObject* source, GAsyncResult* result, gpointer data) {
  auto* call = static_cast<EvalCall*>(data);
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (!value) {
    print_line("QV_TEST_EVAL_ERROR " + call->id + " " + (error ? error->message : "no result"));
  } else {
    char* json = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
    print_line("QV_TEST_EVAL " + call->id + " " + (json ? json : "null"));
    g_free(json);
    g_object_unref(value);
  }
  if (error) g_error_free(error);
  delete call;
}

gboolean on_stdin_line(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* view = static_cast<WebKitWebView*>(data);
  gchar* line = nullptr;
  // One line per wakeup; the line keeps its terminator, which the JSON parser skips as whitespace.
  const GIOStatus status = g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr);
  if (status == G_IO_STATUS_NORMAL && line) {
    // Parsing with exceptions off gives a discarded value for bad JSON, which the object check
    // below turns away.
    const auto request = nlohmann::json::parse(line, nullptr, false);
    g_free(line);
    if (request.is_object() && request.contains("id") && request.contains("script") && request["script"].is_string()) {
      const std::string id = request["id"].dump();
      const std::string script = request["script"].get<std::string>();
      webkit_web_view_call_async_javascript_function(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                     on_eval_done, new EvalCall{id});
    } else {
      // The id is printed as null because none could be read from the line.
      print_line("QV_TEST_EVAL_ERROR null not a request");
    }
    return G_SOURCE_CONTINUE;
  }
  g_free(line);
  // End of input or a read error removes the watch; G_IO_STATUS_AGAIN keeps it for the next line.
  return status == G_IO_STATUS_AGAIN ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// QV_TEST_DIALOG_ANSWERS="Label,Label,...": each dialog the program opens is
// described on standard output as "QV_TEST_DIALOG <json>" (title, texts,
// buttons, colours), then the button with the next label in the list is
// clicked, as a user would ("-" leaves that dialog open).
std::deque<std::string> g_dialog_answers;

// Each channel from 0 to 1 is rounded to the nearest 0 to 255: red 0.5 gives 127.5 + 0.5 = 128,
// printed "80". Eight bytes hold "#RRGGBB" and its terminator.
std::string hex_colour(const GdkRGBA& c) {
  char text[8];
  std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<unsigned>(c.red * 255 + 0.5),
                static_cast<unsigned>(c.green * 255 + 0.5), static_cast<unsigned>(c.blue * 255 + 0.5));
  return text;
}

// A button is a leaf: its inner label is not collected, so its text shows up only as the button's
// label. Hidden labels are skipped, yet hidden containers are still searched.
void collect_widgets(GtkWidget* widget, std::vector<GtkWidget*>& buttons, std::vector<GtkWidget*>& labels) {
  if (GTK_IS_BUTTON(widget)) {
    buttons.push_back(widget);
    return;
  }
  if (GTK_IS_LABEL(widget) && gtk_widget_get_visible(widget)) labels.push_back(widget);
  if (GTK_IS_CONTAINER(widget)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* c = children; c; c = c->next) collect_widgets(GTK_WIDGET(c->data), buttons, labels);
    g_list_free(children);
  }
}

std::string colour_of(GtkWidget* widget, const char* property) {
  GdkRGBA* colour = nullptr;
  GtkStyleContext* style = gtk_widget_get_style_context(widget);
  // Reads the colour for the widget's current state; colour_of gives an empty string when there is
  // none.
  gtk_style_context_get(style, gtk_style_context_get_state(style), property, &colour, nullptr);
  std::string out = colour ? hex_colour(*colour) : "";
  if (colour) gdk_rgba_free(colour);
  return out;
}

void describe_and_answer(GtkWindow* window) {
  std::vector<GtkWidget*> buttons, labels;
  collect_widgets(GTK_WIDGET(window), buttons, labels);
  nlohmann::json description{{"title", gtk_window_get_title(window) ? gtk_window_get_title(window) : ""},
                             {"background", colour_of(GTK_WIDGET(window), GTK_STYLE_PROPERTY_BACKGROUND_COLOR)},
                             {"labels", nlohmann::json::array()},
                             {"buttons", nlohmann::json::array()}};
  for (GtkWidget* label : labels) {
    description["labels"].push_back({{"text", gtk_label_get_text(GTK_LABEL(label))},
                                     {"colour", colour_of(label, GTK_STYLE_PROPERTY_COLOR)}});
  }
  for (GtkWidget* button : buttons) {
    const char* text = gtk_button_get_label(GTK_BUTTON(button));
    description["buttons"].push_back({{"label", text ? text : ""},
                                      {"background", colour_of(button, GTK_STYLE_PROPERTY_BACKGROUND_COLOR)}});
  }
  print_line("QV_TEST_DIALOG " + description.dump());
  // Once the answers run out, later dialogs are only described.
  if (g_dialog_answers.empty()) return;
  const std::string answer = g_dialog_answers.front();
  g_dialog_answers.pop_front();
  for (GtkWidget* button : buttons) {
    const char* text = gtk_button_get_label(GTK_BUTTON(button));
    // An answer that matches no button, such as "-", leaves the dialog open, but the answer is
    // still used up.
    if (text && answer == text) {
      gtk_button_clicked(GTK_BUTTON(button));
      return;
    }
  }
}

// Runs every 100 ms. Only GtkDialog windows that are mapped are handled, and each only once,
// marked with "qv-seen" on the object itself.
gboolean look_for_dialogs(gpointer) {
  GList* windows = gtk_window_list_toplevels();
  for (GList* w = windows; w; w = w->next) {
    GtkWidget* widget = GTK_WIDGET(w->data);
    if (!GTK_IS_DIALOG(widget) || !gtk_widget_get_mapped(widget) || g_object_get_data(G_OBJECT(widget), "qv-seen")) {
      continue;
    }
    g_object_set_data(G_OBJECT(widget), "qv-seen", GINT_TO_POINTER(1));
    describe_and_answer(GTK_WINDOW(widget));
  }
  g_list_free(windows);
  return G_SOURCE_CONTINUE;
}

// Right clicks: "context-menu-asked" before the shell's own handler sees the
// menu, then "context-menu:<actions>" with what is left to show, unless the
// shell decided to show none (then the second line never comes).
gboolean on_context_menu_asked(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer) {
  print_line("QV_TEST_MARK context-menu-asked");
  // Returning FALSE lets the shell's own handler decide on the menu next.
  return FALSE;
}

// Connected after, so it sees the menu the shell's handler left; it is not reached when an earlier
// handler returned TRUE.
gboolean on_context_menu_shown(WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*, gpointer) {
  std::string actions;
  for (GList* i = webkit_context_menu_get_items(menu); i; i = i->next) {
    const WebKitContextMenuAction action = webkit_context_menu_item_get_stock_action(WEBKIT_CONTEXT_MENU_ITEM(i->data));
    if (!actions.empty()) actions += ",";
    switch (action) {
      case WEBKIT_CONTEXT_MENU_ACTION_CUT: actions += "cut"; break;
      case WEBKIT_CONTEXT_MENU_ACTION_COPY: actions += "copy"; break;
      case WEBKIT_CONTEXT_MENU_ACTION_PASTE: actions += "paste"; break;
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: actions += "reload"; break;
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK: actions += "back"; break;
      // Actions without a name here are printed by their number.
      default: actions += "action-" + std::to_string(static_cast<int>(action)); break;
    }
  }
  print_line("QV_TEST_MARK context-menu:" + actions);
  // Shown for real, a menu would wait for a click that never comes.
  return TRUE;
}

}  // namespace

void install_test_hooks(WebKitWebView* view) {
  if (const char* answers = std::getenv("QV_TEST_DIALOG_ANSWERS")) {
    // Split on every comma, each piece being the answer to one dialog in turn.
    gchar** parts = g_strsplit(answers, ",", -1);
    for (gchar** p = parts; *p; ++p) g_dialog_answers.push_back(*p);
    g_strfreev(parts);
    g_timeout_add(100, look_for_dialogs, nullptr);
  }
  if (const char* eval = std::getenv("QV_TEST_EVAL_STDIN"); eval && std::string(eval) == "1") {
    // Descriptor 0 is standard input; the watch keeps its own reference, so the unref below does
    // not close the channel.
    GIOChannel* input = g_io_channel_unix_new(0);
    g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin_line, view);
    g_io_channel_unref(input);
  }

  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu_asked), nullptr);
  g_signal_connect_after(view, "context-menu", G_CALLBACK(on_context_menu_shown), nullptr);

  // Runs right after the page's own (synchronous, end-of-body) script.
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view);
  // Connected before the handler is registered, so no message from the page is missed.
  g_signal_connect(content, "script-message-received::qvtest", G_CALLBACK(on_test_message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "qvtest");
  WebKitUserScript* ready = webkit_user_script_new(
      "window.webkit.messageHandlers.qvtest.postMessage('ready');", WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, ready);
  webkit_user_script_unref(ready);
}

}  // namespace qv
