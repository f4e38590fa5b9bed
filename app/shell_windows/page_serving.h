#pragma once
#include <windows.h>

#include <string>

#include "webview2_mingw.h"

namespace qv {

// Serves the embedded page to `view` from qv://app: each path is looked up
// in the asset table (anything unknown gets the page itself) and answered
// with its bytes, its content type and nosniff; the HTML page also carries
// `content_policy` as its Content-Security-Policy, as on Linux.
// `content_policy` must outlive the view.
HRESULT install_page_serving(ICoreWebView2* view, ICoreWebView2Environment* environment,
                             const std::string& content_policy);

}  // namespace qv
