#pragma once
#include <windows.h>

#include "account/app_state.h"
#include "webview2_mingw.h"

namespace qv {

// Gives the page its window.__QV__.invoke (injected before the first
// document) and answers its calls: each message posted from the page's own
// origin is read by the shared page-protocol reader, run by the command
// dispatcher with `state`, and answered with the shared reply envelope,
// posted back on `window`'s thread. A message from any other origin is
// ignored; an answer meant for an earlier page load is dropped. Lives as
// long as the process.
HRESULT install_page_bridge(HWND window, ICoreWebView2* view, AppState& state);

}  // namespace qv
