// The entry points of WebView2Loader.dll, for the stand-in runtime: the
// program under test loads this DLL from its own folder as it would load
// Microsoft's loader.
#include "runtime.h"

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE GetAvailableCoreWebView2BrowserVersionString(PCWSTR, LPWSTR* version) {
  if (!version) return E_POINTER;
  *version = stand_in::hand_out(L"0.0.0.0 stand-in");
  return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR data_folder, ICoreWebView2EnvironmentOptions* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* done) {
  if (!done) return E_POINTER;
  stand_in::start_channel(stand_in::run_command);
  if (browser_folder) stand_in::emit({{"event", "browser_folder"}, {"folder", stand_in::utf8(browser_folder)}});
  ICoreWebView2Environment* environment = stand_in::make_environment(data_folder, options);
  done->lpVtbl->AddRef(done);
  // WebView2 answers once the caller's message loop runs.
  stand_in::later([done, environment] {
    done->lpVtbl->Invoke(done, S_OK, environment);
    done->lpVtbl->Release(done);
    environment->lpVtbl->Release(environment);
  });
  return S_OK;
}

}  // extern "C"
