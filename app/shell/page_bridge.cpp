#include "app/shell/page_bridge.h"

#include <random>
#include <string>

#include "app/command_bridge.h"
#include "app/shell/page_scheme.h"
#include "platform/bounded_json.h"
#include "platform/log.h"

namespace qv {
namespace {

struct Bridge {
  WebKitWebView* view;
  AppState* state;
  std::string key;  // known to the injected invoke only
};

// One answer on its way from a command's thread to the UI thread. The reply
// value is built in the JavaScript context the message came in: WebKit
// serialises it from there, and a value of another context (another virtual
// machine of the same process) corrupts its heap when it does.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;  // a reference of ours
  std::string envelope;
};

std::string random_key() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 32; ++i) key += kHex[rd() & 0xF];
  return key;
}

// The page's invoke. A rejection carries the bare error text (a string, not
// an Error object), which is what the page shows to the user.
std::string invoke_script(const std::string& key) {
  return R"JS((() => {
  'use strict';
  const handler = window.webkit.messageHandlers.qv;
  const post = handler.postMessage.bind(handler);
  const key = ')JS" + key + R"JS(';
  const invoke = (cmd, args) => {
    const message = { key, cmd: String(cmd), args: args === undefined || args === null ? {} : args };
    let sent;
    try { sent = post(message); } catch (e) { return Promise.reject(String(e)); }
    return sent.then((answer) => {
      if (answer && Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
      return answer ? answer.ok : null;
    }, (e) => { throw (e && e.message) ? e.message : String(e); });
  };
  Object.defineProperty(window, '__QV__', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
})();)JS";
}

std::string envelope(const CommandResult& result) {
  Json answer = result ? Json{{"ok", *result}} : Json{{"err", result.error()}};
  return answer.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void send_reply(JSCContext* context, WebKitScriptMessageReply* reply, const std::string& text) {
  JSCValue* value = jsc_value_new_from_json(context, text.c_str());
  if (!value) {
    webkit_script_message_reply_return_error_message(reply, "the answer could not be passed to the page");
    return;
  }
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean deliver_reply(gpointer data) {
  auto* pending = static_cast<PendingReply*>(data);
  send_reply(pending->context, pending->reply, pending->envelope);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  delete pending;
  return G_SOURCE_REMOVE;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  char* raw = jsc_value_to_json(value, 0);
  const bool too_deep = raw && !json_nesting_within(raw);
  Json message = raw && !too_deep ? Json::parse(raw, nullptr, false) : Json();
  g_free(raw);
  if (too_deep) {
    log_line("bridge: refused a message nested deeper than " + std::to_string(kMaxJsonNesting) + " levels");
    webkit_script_message_reply_return_error_message(reply, "refused: the message nests too deeply");
    return TRUE;
  }

  const bool from_app = is_app_uri(webkit_web_view_get_uri(bridge->view));
  const bool well_formed = message.is_object() && message.contains("key") && message["key"].is_string() &&
                           message.contains("cmd") && message["cmd"].is_string();
  if (!from_app || !well_formed || message["key"].get<std::string>() != bridge->key) {
    log_line("bridge: refused a message that did not come from the app's page");
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }

  const std::string name = message["cmd"].get<std::string>();
  Json args = message.contains("args") ? std::move(message["args"]) : Json::object();

  JSCContext* context = jsc_value_get_context(value);
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  const bool started = dispatch(*bridge->state, name, std::move(args), [reply, context](CommandResult result) {
    // On the command's thread: WebKit may only be touched from the UI thread.
    // g_idle_add, not g_main_context_invoke, which could run it right here.
    g_idle_add(deliver_reply, new PendingReply{reply, context, envelope(result)});
  });
  if (!started) {
    send_reply(context, reply, envelope(std::unexpected(command_not_found(name))));
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  return TRUE;
}

}  // namespace

void install_page_bridge(WebKitWebView* view, WebKitUserContentManager* content, AppState& state) {
  // Lives as long as the process: replies may still arrive while the loop ends.
  auto* bridge = new Bridge{view, &state, random_key()};

  WebKitUserScript* script = webkit_user_script_new(
      invoke_script(bridge->key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  g_signal_connect(content, "script-message-with-reply-received::qv", G_CALLBACK(on_message), bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "qv", nullptr);
}

}  // namespace qv
