#pragma once
// The handlers the shell gives WebView2 (for an event or for the end of an
// asynchronous call): COM objects that call a C++ function.
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include "webview2_mingw.h"

namespace qv {

template <class Interface, class Method = decltype(&Interface::Invoke)>
class Callback;

template <class Interface, class... Args>
class Callback<Interface, HRESULT (Interface::*)(Args...)> final : public Interface {
 public:
  explicit Callback(std::function<HRESULT(Args...)> function) : function_(std::move(function)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == __uuidof(Interface) || iid == __uuidof(IUnknown)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  std::atomic<ULONG> refs_{1};
  std::function<HRESULT(Args...)> function_;
};

// A new handler holding one reference, which the caller releases once it has
// handed the handler over (WebView2 keeps its own).
template <class Interface, class Function>
Interface* make_callback(Function&& function) {
  return new Callback<Interface>(std::forward<Function>(function));
}

}  // namespace qv
