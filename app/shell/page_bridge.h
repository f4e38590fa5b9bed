#pragma once
#include <webkit2/webkit2.h>

#include "account/app_state.h"

namespace qv {

// Connects the page to the command dispatcher: places `window.__QV__` with
// its `invoke(cmd, args)` into the top frame before the page's script runs,
// and answers each call on the UI thread. A message that did not come through
// that `invoke` of the app's own page (another frame, another origin, a
// direct post) is refused and reaches no command.
void install_page_bridge(WebKitWebView* view, WebKitUserContentManager* content, AppState& state);

}  // namespace qv
