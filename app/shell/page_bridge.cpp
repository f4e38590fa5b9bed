#include "app/shell/page_bridge.h"

#include <cstdint>
#include <optional>
#include <random>
#include <vector>
#include <string>

#include "app/command_bridge.h"
#include "app/shell/page_scheme.h"
#include "platform/bounded_json.h"
#include "platform/json_fast_parse.h"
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
  // A long list of byte values (an avatar: one number per byte) travels as a
  // string of characters 0 to 255 beside the other arguments: WebKit passes
  // a string in one piece, where a plain list costs it most of a second (and
  // a typed array arrives as an object with a key per byte). The backend puts
  // the bytes back under the same name, so a command sees exactly the list
  // it was sent.
  const isByteList = (v) => {
    if (!Array.isArray(v) || v.length < 1024) return false;
    for (let i = 0; i < v.length; i++) {
      const b = v[i];
      if (typeof b !== 'number' || !Number.isInteger(b) || b < 0 || b > 255) return false;
    }
    return true;
  };
  const invoke = (cmd, args) => {
    const message = { key, cmd: String(cmd), args: args === undefined || args === null ? {} : args };
    if (Object.prototype.toString.call(message.args) === '[object Object]') {
      for (const name of Object.keys(message.args)) {
        if (!isByteList(message.args[name])) continue;
        if (!message.bytes) {
          message.args = Object.assign({}, message.args);
          message.bytes = {};
        }
        const list = message.args[name];
        let text = '';
        for (let i = 0; i < list.length; i += 8192) text += String.fromCharCode.apply(null, list.slice(i, i + 8192));
        message.bytes[name] = text;
        delete message.args[name];
      }
    }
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

// A byte list as the injected invoke sends it: one character per byte, which
// arrives here as UTF-8. Nothing when a character is beyond 255.
std::optional<std::vector<std::uint8_t>> bytes_of_text(std::string_view utf8) {
  std::vector<std::uint8_t> out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<std::uint8_t>(utf8[i]);
    if (c < 0x80) {
      out.push_back(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size() &&
               (static_cast<std::uint8_t>(utf8[i + 1]) & 0xC0) == 0x80) {
      out.push_back(static_cast<std::uint8_t>(((c & 0x03) << 6) | (static_cast<std::uint8_t>(utf8[++i]) & 0x3F)));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The byte lists the injected invoke sent beside the arguments, put back into
// them under their own names. False when `bytes` holds anything else.
bool restore_byte_lists(JSCValue* bytes, Json& args) {
  bool ok = jsc_value_is_object(bytes) && args.is_object();
  gchar** names = ok ? jsc_value_object_enumerate_properties(bytes) : nullptr;
  for (gchar** n = names; ok && n && *n; ++n) {
    JSCValue* list = jsc_value_object_get_property(bytes, *n);
    // As bytes with a length: a zero byte is a character like any other.
    GBytes* text = jsc_value_is_string(list) ? jsc_value_to_string_as_bytes(list) : nullptr;
    gsize size = 0;
    const char* chars = text ? static_cast<const char*>(g_bytes_get_data(text, &size)) : nullptr;
    auto decoded = text ? bytes_of_text(std::string_view(chars ? chars : "", size)) : std::nullopt;
    if (decoded) {
      args[*n] = Json::binary(std::move(*decoded));
    } else {
      ok = false;
    }
    if (text) g_bytes_unref(text);
    g_object_unref(list);
  }
  g_strfreev(names);
  return ok;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  // The byte lists ride beside the message, not in its JSON.
  JSCValue* bytes = nullptr;
  if (jsc_value_is_object(value) && jsc_value_object_has_property(value, "bytes")) {
    bytes = jsc_value_object_get_property(value, "bytes");
    jsc_value_object_delete_property(value, "bytes");
  }
  char* raw = jsc_value_to_json(value, 0);
  const bool too_deep = raw && !json_nesting_within(raw);
  Json message = raw && !too_deep ? parse_json_fast(raw) : Json();
  g_free(raw);
  if (too_deep) {
    if (bytes) g_object_unref(bytes);
    log_line("bridge: refused a message nested deeper than " + std::to_string(kMaxJsonNesting) + " levels");
    webkit_script_message_reply_return_error_message(reply, "refused: the message nests too deeply");
    return TRUE;
  }

  const bool from_app = is_app_uri(webkit_web_view_get_uri(bridge->view));
  Json args;
  bool well_formed = message.is_object() && message.contains("key") && message["key"].is_string() &&
                     message.contains("cmd") && message["cmd"].is_string();
  if (well_formed) {
    args = message.contains("args") ? std::move(message["args"]) : Json::object();
    if (bytes) well_formed = restore_byte_lists(bytes, args);
  }
  if (bytes) g_object_unref(bytes);
  if (!from_app || !well_formed || message["key"].get<std::string>() != bridge->key) {
    log_line("bridge: refused a message that did not come from the app's page");
    webkit_script_message_reply_return_error_message(reply, "refused");
    return TRUE;
  }

  const std::string name = message["cmd"].get<std::string>();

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
