#pragma once
#include <webkit2/webkit2.h>

namespace qv {

// The web view's right-click menu offers only what a text field needs: Cut,
// Copy and Paste, where they apply. Everything of a browser's own (Back,
// Reload, Inspect, Open link, ...) is gone, and a click where none of the
// three applies opens no menu at all. Reload in particular would restart
// the page in the middle of whatever it was doing.
void install_context_menu_filter(WebKitWebView* view);

}  // namespace qv
