#pragma once
#include <windows.h>

#include "webview2_mingw.h"

namespace qv {

// The options the web view's environment is made with: the runtime version
// this SDK targets, and the page's scheme qv: registered with an authority
// and as secure, so the page keeps the origin qv://app and a secure context.
// One reference, for the caller to release.
ICoreWebView2EnvironmentOptions* make_environment_options();

}  // namespace qv
