#pragma once
#include <string>
#include <string_view>

namespace qv {

// How the page's messages reach the shell and how its replies come back.
enum class PageChannel {
  // WebKit: window.webkit.messageHandlers.qv.postMessage(value) gives a
  // promise of the reply envelope for that very message.
  WebKitReply,
  // WebView2: window.chrome.webview.postMessage(JSON text) goes one way; the
  // reply {"id":…,"ok"|"err":…} comes back as a 'message' event.
  WebView2Message,
};

// The script a shell puts into the page's top frame before the page's own:
// it defines window.__QV__.invoke(cmd, args), which gives a promise of the
// command's result, or rejects with the bare error text (a string, which the
// page shows as it is). Every message carries `key`, so the shell can tell
// the calls of this script from anything else posted to it.
std::string invoke_script(std::string_view key, PageChannel channel);

// A fresh key for one page load: 32 hexadecimal digits from the system's
// random source.
std::string new_page_key();

}  // namespace qv
