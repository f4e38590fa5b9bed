/*
 * Keeps the web view on the app's own origin. Every page or frame navigation whose address fails
 * is_page_address is cancelled, every new-window request is marked handled, and each blocked
 * attempt is logged.
 */
#include "app/shell_windows/navigation_guard.h"

#include "app/shell_windows/com_callback.h"
#include "app/shell_windows/page_address.h"
#include "platform/log.h"

namespace qv {
namespace {

template <class Args>
HRESULT keep_on_page(Args* args) {
  LPWSTR uri = nullptr;
  // A failed get_Uri or a null address counts as outside, so that navigation is cancelled too.
  const bool inside = SUCCEEDED(args->get_Uri(&uri)) && uri && is_page_address(uri);
  if (uri) CoTaskMemFree(uri);
  if (!inside) {
    log_line("shell: blocked a navigation away from the app's page");
    args->put_Cancel(TRUE);
  }
  return S_OK;
}

}  // namespace

HRESULT install_navigation_guard(ICoreWebView2* view) {
  EventRegistrationToken token;
  auto* page = make_callback<ICoreWebView2NavigationStartingEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) { return keep_on_page(args); });
  HRESULT hr = view->add_NavigationStarting(page, &token);
  // A single handler object serves both page and frame navigations; the local reference is dropped
  // once both are registered.
  if (SUCCEEDED(hr)) hr = view->add_FrameNavigationStarting(page, &token);
  page->Release();
  if (FAILED(hr)) return hr;

  auto* window = make_callback<ICoreWebView2NewWindowRequestedEventHandler>(
      [](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) {
        log_line("shell: blocked a navigation away from the app's page");
        // Marking the request handled without supplying a window stops the web view from opening
        // one.
        args->put_Handled(TRUE);
        return S_OK;
      });
  hr = view->add_NewWindowRequested(window, &token);
  window->Release();
  return hr;
}

}  // namespace qv
