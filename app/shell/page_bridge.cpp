#include "app/shell/page_bridge.h"

#include <optional>
#include <string>
#include <utility>

#include "app/command_bridge.h"
#include "app/invoke_script.h"
#include "app/page_message.h"
#include "app/page_reply.h"
#include "app/shell/page_scheme.h"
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

// The byte lists the injected invoke sent beside the arguments, as texts.
// Read as bytes with a length: a zero byte is a character like any other.
ByteListsBeside byte_list_texts(JSCValue* bytes) {
  ByteListsBeside beside;
  beside.readable = jsc_value_is_object(bytes);
  gchar** names = beside.readable ? jsc_value_object_enumerate_properties(bytes) : nullptr;
  for (gchar** n = names; beside.readable && n && *n; ++n) {
    JSCValue* list = jsc_value_object_get_property(bytes, *n);
    GBytes* text = jsc_value_is_string(list) ? jsc_value_to_string_as_bytes(list) : nullptr;
    if (text) {
      gsize size = 0;
      const char* chars = static_cast<const char*>(g_bytes_get_data(text, &size));
      beside.lists.push_back({*n, std::string(chars ? chars : "", chars ? size : 0)});
      g_bytes_unref(text);
    } else {
      beside.readable = false;
    }
    g_object_unref(list);
  }
  g_strfreev(names);
  return beside;
}

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto* bridge = static_cast<Bridge*>(data);
  // The byte lists ride beside the message, not in its JSON.
  std::optional<ByteListsBeside> beside;
  if (jsc_value_is_object(value) && jsc_value_object_has_property(value, "bytes")) {
    JSCValue* bytes = jsc_value_object_get_property(value, "bytes");
    jsc_value_object_delete_property(value, "bytes");
    beside = byte_list_texts(bytes);
    g_object_unref(bytes);
  }
  char* raw = jsc_value_to_json(value, 0);
  auto call = read_call_text(raw ? raw : "", beside ? &*beside : nullptr);
  g_free(raw);
  if (call && !(is_app_uri(webkit_web_view_get_uri(bridge->view)) && carries_key(*call, bridge->key))) {
    call = std::unexpected(CallRefusal{CallFault::NotFromPage, nullptr});
  }
  if (!call) {
    log_line(refusal_log_line(call.error().fault));
    webkit_script_message_reply_return_error_message(reply, refusal_text(call.error().fault).c_str());
    return TRUE;
  }

  const std::string name = std::move(call->cmd);
  JSCContext* context = jsc_value_get_context(value);
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  const bool started = dispatch(*bridge->state, name, std::move(call->args), [reply, context](CommandResult result) {
    // On the command's thread: WebKit may only be touched from the UI thread.
    // g_idle_add, not g_main_context_invoke, which could run it right here.
    g_idle_add(deliver_reply, new PendingReply{reply, context, reply_envelope(result)});
  });
  if (!started) {
    send_reply(context, reply, reply_envelope(std::unexpected(command_not_found(name))));
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  return TRUE;
}

}  // namespace

void install_page_bridge(WebKitWebView* view, WebKitUserContentManager* content, AppState& state) {
  // Lives as long as the process: replies may still arrive while the loop ends.
  auto* bridge = new Bridge{view, &state, new_page_key()};

  WebKitUserScript* script = webkit_user_script_new(
      invoke_script(bridge->key, PageChannel::WebKitReply).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);

  g_signal_connect(content, "script-message-with-reply-received::qv", G_CALLBACK(on_message), bridge);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "qv", nullptr);
}

}  // namespace qv
