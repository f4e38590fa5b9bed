#pragma once
#include <windows.h>

#include <expected>
#include <string>

#include "webview2_mingw.h"

namespace qv {

// The two entry points of WebView2Loader.dll the shell calls.
struct WebViewLoader {
  decltype(&GetAvailableCoreWebView2BrowserVersionString) browser_version = nullptr;
  decltype(&CreateCoreWebView2EnvironmentWithOptions) create_environment = nullptr;
};

// Loads WebView2Loader.dll from the program's own folder, never through the
// search path (a DLL of that name elsewhere must not be run). The error is
// for the log.
std::expected<WebViewLoader, std::string> load_webview_loader();

// The version of the WebView2 runtime installed here, or why there is none
// usable (for the log).
std::expected<std::wstring, std::string> installed_runtime_version(const WebViewLoader& loader);

}  // namespace qv
