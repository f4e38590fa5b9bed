/*
 * Answers the web view's requests for the page's origin from the assets built into the program.
 * install_page_serving adds a filter for that origin and a request handler. answer takes the
 * request's path, served_file picks the asset (falling back to /index.html) and builds its bytes
 * and headers, and answer wraps them as a 200 response in a memory stream. When no asset can be
 * produced, the reply is a 404.
 */
#include "app/shell_windows/page_serving.h"

#include <shlwapi.h>
#include <wrl/client.h>

#include <string_view>

#include "app/app_identity.h"
#include "app/shell/embedded_assets.h"
#include "app/shell_windows/com_callback.h"
#include "app/shell_windows/page_address.h"
#include "platform/log.h"
#include "platform/windows_text.h"

namespace qv {
namespace {

using Microsoft::WRL::ComPtr;

struct ServedFile {
  std::string bytes;
  std::wstring headers;  // "Name: value" lines joined by CRLF
};

std::expected<ServedFile, std::string> served_file(const std::string& path, const std::string& content_policy) {
  // `path` has no query or fragment, as page_path_of strips them.
  const EmbeddedAsset* asset = find_asset(page_assets(), path);
  // The page asks only for its three files; anything else gets the page itself.
  if (!asset) asset = find_asset(page_assets(), "/index.html");
  if (!asset) return std::unexpected(std::string("the page is missing from the program"));
  auto bytes = asset_bytes(*asset);
  if (!bytes) return std::unexpected(bytes.error());
  std::string headers = "Content-Type: " + content_type_for(asset->path) + "\r\nX-Content-Type-Options: nosniff";
  // Only HTML documents carry the content policy; scripts and styles get just their type and
  // nosniff.
  if (std::string_view(asset->path).ends_with(".html")) headers += "\r\nContent-Security-Policy: " + content_policy;
  auto wide = widen(headers);
  if (!wide) return std::unexpected("the headers of " + std::string(asset->path) + " cannot be sent: " + wide.error());
  return ServedFile{std::move(*bytes), std::move(*wide)};
}

HRESULT answer(ICoreWebView2Environment* environment, ICoreWebView2WebResourceRequestedEventArgs* args,
               const std::string& content_policy) {
  ComPtr<ICoreWebView2WebResourceRequest> request;
  // When the request cannot be read, no response is set; S_OK still returns, so the web view
  // handles the request itself.
  if (FAILED(args->get_Request(&request))) return S_OK;
  LPWSTR raw = nullptr;
  if (FAILED(request->get_Uri(&raw)) || !raw) return S_OK;
  const auto path = page_path_of(raw);
  CoTaskMemFree(raw);
  // The filter lets only the page's origin through; anything else is left to
  // the web view, which has nothing to show for it.
  if (!path) return S_OK;

  ComPtr<ICoreWebView2WebResourceResponse> response;
  auto file = served_file(*path, content_policy);
  if (file) {
    ComPtr<IStream> stream;
    // SHCreateMemStream copies the bytes into a new stream, which Attach adopts without adding a
    // reference. `file` may therefore go out of scope before the response is read.
    stream.Attach(SHCreateMemStream(reinterpret_cast<const BYTE*>(file->bytes.data()),
                                    static_cast<UINT>(file->bytes.size())));
    if (!stream) return E_OUTOFMEMORY;
    // If creating the response fails, `response` stays null and no response is set below.
    environment->CreateWebResourceResponse(stream.Get(), 200, L"OK", file->headers.c_str(), &response);
  } else {
    log_line("shell: " + file.error());
    // A 404 with no body and no headers.
    environment->CreateWebResourceResponse(nullptr, 404, L"Not Found", L"", &response);
  }
  if (response) args->put_Response(response.Get());
  return S_OK;
}

}  // namespace

HRESULT install_page_serving(ICoreWebView2* view, ICoreWebView2Environment* environment,
                             const std::string& content_policy) {
  const std::string filter = std::string(kPageOrigin) + "/*";
  HRESULT hr = view->AddWebResourceRequestedFilter(std::wstring(filter.begin(), filter.end()).c_str(),
                                                   COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
  if (FAILED(hr)) return hr;
  // Holds its own reference, so the environment lives as long as the handler that uses it.
  ComPtr<ICoreWebView2Environment> env(environment);
  auto* handler = make_callback<ICoreWebView2WebResourceRequestedEventHandler>(
      [env, &content_policy](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) {
        return answer(env.Get(), args, content_policy);
      });
  EventRegistrationToken token;
  hr = view->add_WebResourceRequested(handler, &token);
  handler->Release();
  return hr;
}

}  // namespace qv
