#pragma once
#include <windows.h>

#include "webview2_mingw.h"

namespace qv {

// Keeps the web view on the app's page: a navigation of the page or of any
// frame to an address outside qv://app is cancelled, and no new window ever
// opens.
HRESULT install_navigation_guard(ICoreWebView2* view);

}  // namespace qv
