#pragma once
#include <windows.h>

#include "webview2_mingw.h"

namespace qv {

// The web view's right-click menu offers only what a text field needs: Cut,
// Copy and Paste, where they apply. Everything of a browser's own (Back,
// Reload, Inspect, Save as, ...) is gone, and a click where none of the
// three applies opens no menu at all. Reload in particular would restart
// the page in the middle of whatever it was doing. A runtime too old to let
// the menu be changed keeps its own menu; that is logged once.
HRESULT install_context_menu_filter(ICoreWebView2* view);

}  // namespace qv
