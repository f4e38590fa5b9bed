#include "app/shell_windows/page_bridge.h"

#include <wrl/client.h>

#include <cstdint>
#include <string>
#include <utility>

#include "app/command_bridge.h"
#include "app/invoke_script.h"
#include "app/page_message.h"
#include "app/page_reply.h"
#include "app/shell_windows/com_object.h"
#include "app/shell_windows/page_action.h"
#include "app/shell_windows/page_address.h"
#include "app/shell_windows/window_thread.h"
#include "platform/log.h"
#include "platform/windows_text.h"

namespace qv {
namespace {

using Microsoft::WRL::ComPtr;

struct Bridge {
  HWND window;
  ComPtr<ICoreWebView2> view;
  AppState* state;
  std::string key;  // known to the injected invoke only
  // Counts documents: the page's ids start at 1 again with each load, so an
  // answer is delivered only to the load its call came from. UI thread only.
  std::uint64_t load = 0;
};

std::wstring taken(LPWSTR text) {
  std::wstring out = text ? text : L"";
  if (text) CoTaskMemFree(text);
  return out;
}

// Called on any thread; the web view is touched on the UI thread alone.
void send_reply(Bridge* bridge, std::uint64_t load, const std::string& envelope) {
  run_on_window_thread(bridge->window, [bridge, load, envelope] {
    if (bridge->load != load) return;
    auto json = widen(envelope);
    if (!json) {
      log_line("shell: an answer could not be passed to the page: " + json.error());
      return;
    }
    bridge->view->PostWebMessageAsJson(json->c_str());
  });
}

HRESULT on_message(Bridge* bridge, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR source = nullptr;
  args->get_Source(&source);
  if (!is_page_address(taken(source))) {
    log_line(refusal_log_line(CallFault::NotFromPage));
    return S_OK;
  }
  LPWSTR posted = nullptr;
  const bool is_text = SUCCEEDED(args->TryGetWebMessageAsString(&posted)) && posted;
  const std::string text = is_text ? narrow(taken(posted)) : std::string();
  // The page's answer to something the desktop asked of it is no call.
  if (is_text && take_page_action_answer(text)) return S_OK;
  // The page's invoke posts text; anything else was not posted by it.
  auto call = is_text ? read_posted_call(text) : std::unexpected(CallRefusal{CallFault::NotAnObject, nullptr});
  if (call && !carries_key(*call, bridge->key)) {
    call = std::unexpected(CallRefusal{CallFault::NotFromPage, std::move(call->id)});
  }
  const std::uint64_t load = bridge->load;
  if (!call) {
    log_line(refusal_log_line(call.error().fault));
    // Without an id nobody waits for the answer.
    if (!call.error().id.is_null()) {
      send_reply(bridge, load, reply_envelope(call.error().id, std::unexpected(refusal_text(call.error().fault))));
    }
    return S_OK;
  }
  const nlohmann::json id = std::move(call->id);
  const std::string name = std::move(call->cmd);
  const bool started = dispatch(*bridge->state, name, std::move(call->args), [bridge, load, id](CommandResult result) {
    send_reply(bridge, load, reply_envelope(id, result));
  });
  if (!started) send_reply(bridge, load, reply_envelope(id, std::unexpected(command_not_found(name))));
  return S_OK;
}

}  // namespace

HRESULT install_page_bridge(HWND window, ICoreWebView2* view, AppState& state) {
  auto* bridge = new Bridge{window, ComPtr<ICoreWebView2>(view), &state, new_page_key()};

  auto script = widen(invoke_script(bridge->key, PageChannel::WebView2Message));
  if (!script) return E_UNEXPECTED;
  auto* added = make_callback<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>(
      [](HRESULT hr, LPCWSTR) {
        if (FAILED(hr)) log_line("shell: the page's invoke could not be injected: " + system_message(hr));
        return S_OK;
      });
  HRESULT hr = view->AddScriptToExecuteOnDocumentCreated(script->c_str(), added);
  added->Release();
  if (FAILED(hr)) return hr;

  EventRegistrationToken token;
  // Raised as a new document starts, before the injected script runs in it.
  auto* loading = make_callback<ICoreWebView2ContentLoadingEventHandler>(
      [bridge](ICoreWebView2*, ICoreWebView2ContentLoadingEventArgs*) {
        ++bridge->load;
        return S_OK;
      });
  hr = view->add_ContentLoading(loading, &token);
  loading->Release();
  if (FAILED(hr)) return hr;

  auto* received = make_callback<ICoreWebView2WebMessageReceivedEventHandler>(
      [bridge](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) { return on_message(bridge, args); });
  hr = view->add_WebMessageReceived(received, &token);
  received->Release();
  return hr;
}

}  // namespace qv
