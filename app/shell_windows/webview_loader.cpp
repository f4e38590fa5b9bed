/*
 * Finds WebView2Loader.dll next to the running executable, loads it by full path and looks up the
 * two functions the shell calls. installed_runtime_version then uses the first of them to learn
 * whether a runtime is present. Errors come back as text for the log.
 */
#include "app/shell_windows/webview_loader.h"

#include <filesystem>
#include <vector>

#include "platform/windows_text.h"

namespace qv {
namespace {

constexpr wchar_t kLoaderName[] = L"WebView2Loader.dll";

std::filesystem::path program_folder() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    // A path that does not fit is cut short and n equals the buffer size, so the buffer doubles
    // and the call repeats: 260, then 520, and so on.
    if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n)).parent_path();
    buffer.resize(buffer.size() * 2);
  }
}

template <class Function>
Function entry_point(HMODULE module, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

}  // namespace

std::expected<WebViewLoader, std::string> load_webview_loader() {
  const std::filesystem::path path = program_folder() / kLoaderName;
  // With a full path, this flag makes the DLL's own dependencies be searched from its folder
  // first.
  HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) {
    return std::unexpected(narrow(path.wstring()) + " cannot be loaded: " + system_message(GetLastError()));
  }
  WebViewLoader loader;
  loader.browser_version =
      entry_point<decltype(loader.browser_version)>(module, "GetAvailableCoreWebView2BrowserVersionString");
  loader.create_environment =
      entry_point<decltype(loader.create_environment)>(module, "CreateCoreWebView2EnvironmentWithOptions");
  if (!loader.browser_version || !loader.create_environment) {
    return std::unexpected(narrow(path.wstring()) + " lacks the WebView2 loader's entry points");
  }
  return loader;
}

std::expected<std::wstring, std::string> installed_runtime_version(const WebViewLoader& loader) {
  LPWSTR version = nullptr;
  // The loader allocates the string, which is freed with CoTaskMemFree. A call that succeeds but
  // gives no text means no runtime is installed.
  const HRESULT hr = loader.browser_version(nullptr, &version);
  std::wstring text = version ? version : L"";
  if (version) CoTaskMemFree(version);
  if (FAILED(hr)) return std::unexpected(system_message(static_cast<unsigned long>(hr)));
  if (text.empty()) return std::unexpected(std::string("no WebView2 runtime is installed"));
  return text;
}

}  // namespace qv
