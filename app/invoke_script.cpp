#include "app/invoke_script.h"

#include <nlohmann/json.hpp>
#include <initializer_list>
#include <random>
#include <string_view>

namespace qv {
namespace {

// The script with its two places to fill: @KEY@ (a JavaScript string) and
// @CHANNEL@ (the lines that define `send`, which posts one message and gives
// a promise of the command's result or of its bare error text).
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  const key = @KEY@;
@CHANNEL@
  // A long list of byte values (an avatar: one number per byte) travels as a
  // string of characters 0 to 255 beside the other arguments: WebKit passes
  // a string in one piece, where a plain list costs it most of a second (and
  // a typed array arrives as an object with a key per byte), and as JSON
  // text the string is shorter than the list. The backend puts the bytes
  // back under the same name, so a command sees exactly the list it was sent.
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
    try { return send(message); } catch (e) { return Promise.reject(String(e)); }
  };
  Object.defineProperty(window, '__QV__', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
})();)JS";

// WebKit answers each post with a promise of that message's reply envelope;
// a refusal arrives as a rejection with an Error, of which the page gets the
// text alone.
constexpr std::string_view kWebKitChannel = R"JS(  const handler = window.webkit.messageHandlers.qv;
  const post = handler.postMessage.bind(handler);
  const send = (message) => post(message).then((answer) => {
    if (answer && Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
    return answer ? answer.ok : null;
  }, (e) => { throw (e && e.message) ? e.message : String(e); });)JS";

// WebView2 posts one way. Each call carries an id of its own, never used
// again; the reply naming it settles it, and a reply naming no call that
// waits here (an old page's, a second one for the same call) is dropped.
// WebView2 runs the script in every frame: only the top document gets invoke,
// as with WebKit, which is told to inject it there alone.
constexpr std::string_view kWebView2Channel = R"JS(  if (window.top !== window) return;
  const webview = window.chrome.webview;
  const waiting = new Map();
  let lastId = 0;
  webview.addEventListener('message', (event) => {
    const answer = event.data;
    if (!answer || typeof answer !== 'object') return;
    const call = waiting.get(answer.id);
    if (!call) return;
    waiting.delete(answer.id);
    if (Object.prototype.hasOwnProperty.call(answer, 'err')) call.reject(answer.err);
    else call.resolve(answer.ok);
  });
  const send = (message) => {
    const id = ++lastId;
    const text = JSON.stringify(Object.assign({ id }, message));
    return new Promise((resolve, reject) => {
      waiting.set(id, { resolve, reject });
      try { webview.postMessage(text); } catch (e) { waiting.delete(id); reject(String(e)); }
    });
  };)JS";

struct Fill {
  std::string_view place;
  std::string_view text;
};

// One pass over the template: what goes in is never looked at again, so a key
// that looks like a place to fill stays as it is.
std::string fill(std::string_view script, std::initializer_list<Fill> fills) {
  std::string out;
  size_t at = 0;
  while (at < script.size()) {
    const Fill* found = nullptr;
    size_t next = std::string_view::npos;
    for (const Fill& f : fills) {
      const size_t pos = script.find(f.place, at);
      if (pos < next) {
        next = pos;
        found = &f;
      }
    }
    if (!found) break;
    out += script.substr(at, next - at);
    out += found->text;
    at = next + found->place.size();
  }
  if (at < script.size()) out += script.substr(at);
  return out;
}

}  // namespace

std::string invoke_script(std::string_view key, PageChannel channel) {
  // A JSON string is a JavaScript string; ASCII only, so no character of the
  // key can end the literal or the line it stands on.
  const std::string key_literal =
      nlohmann::json(std::string(key)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  const std::string_view send = channel == PageChannel::WebKitReply ? kWebKitChannel : kWebView2Channel;
  return fill(kScript, {{"@KEY@", key_literal}, {"@CHANNEL@", send}});
}

std::string new_page_key() {
  std::random_device rd;
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  for (int i = 0; i < 32; ++i) key += kHex[rd() & 0xF];
  return key;
}

}  // namespace qv
