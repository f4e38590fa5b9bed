#include "app/shell_windows/context_menu.h"

#include <wrl/client.h>

#include <string_view>

#include "app/shell_windows/com_object.h"
#include "platform/log.h"

namespace qv {
namespace {

using Microsoft::WRL::ComPtr;

// By the runtime's own names for its items, which do not change with the
// user's language.
bool wanted(ICoreWebView2ContextMenuItem* item) {
  LPWSTR name = nullptr;
  if (FAILED(item->get_Name(&name)) || !name) return false;
  const std::wstring_view n = name;
  const bool keep = n == L"cut" || n == L"copy" || n == L"paste";
  CoTaskMemFree(name);
  return keep;
}

HRESULT trim(ICoreWebView2ContextMenuRequestedEventArgs* args) {
  ComPtr<ICoreWebView2ContextMenuItemCollection> items;
  UINT32 count = 0;
  if (SUCCEEDED(args->get_MenuItems(&items)) && items && SUCCEEDED(items->get_Count(&count))) {
    // From the end, so the items still to be looked at keep their places.
    for (UINT32 i = count; i-- > 0;) {
      ComPtr<ICoreWebView2ContextMenuItem> item;
      if (FAILED(items->GetValueAtIndex(i, &item)) || !item || !wanted(item.Get())) items->RemoveValueAtIndex(i);
    }
    if (FAILED(items->get_Count(&count))) count = 0;
  }
  // Nothing left (or a menu that could not be read): no menu at all.
  if (count == 0) args->put_Handled(TRUE);
  return S_OK;
}

}  // namespace

HRESULT install_context_menu_filter(ICoreWebView2* view) {
  ComPtr<ICoreWebView2_11> menus;
  if (FAILED(ComPtr<ICoreWebView2>(view).As(&menus))) {
    log_line("shell: this WebView2 runtime cannot change its right-click menu: it shows the browser's own");
    return S_OK;
  }
  EventRegistrationToken token;
  auto* requested = make_callback<ICoreWebView2ContextMenuRequestedEventHandler>(
      [](ICoreWebView2*, ICoreWebView2ContextMenuRequestedEventArgs* args) { return trim(args); });
  const HRESULT hr = menus->add_ContextMenuRequested(requested, &token);
  requested->Release();
  return hr;
}

}  // namespace qv
