#pragma once
#include <webkit2/webkit2.h>

namespace qv {

// Keeps the window on the app's own page: navigation of the page or of any
// frame to another origin is refused, and no new window is ever opened.
void install_navigation_guard(WebKitWebView* view);

}  // namespace qv
