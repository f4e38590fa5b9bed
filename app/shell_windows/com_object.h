#pragma once
// COM objects of the shell's own that WebView2 calls: reference counting and
// QueryInterface for a set of interfaces, and the handlers the shell gives
// WebView2 (for an event or for the end of an asynchronous call), which call
// a C++ function.
#include <windows.h>

#include <atomic>
#include <functional>
#include <utility>

#include "webview2_mingw.h"

namespace qv {

// An object implementing `First` and `More...`, which are IUnknown's
// descendants. It starts with one reference, for its maker.
template <class First, class... More>
class ComObject : public First, public More... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (iid == __uuidof(IUnknown) || iid == __uuidof(First)) {
      *out = static_cast<First*>(this);
    } else {
      (void)((iid == __uuidof(More) && (*out = static_cast<More*>(this), true)) || ...);
    }
    if (!*out) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  virtual ~ComObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

template <class Interface, class Method = decltype(&Interface::Invoke)>
class Callback;

template <class Interface, class... Args>
class Callback<Interface, HRESULT (Interface::*)(Args...)> final : public ComObject<Interface> {
 public:
  explicit Callback(std::function<HRESULT(Args...)> function) : function_(std::move(function)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return function_(args...); }

 private:
  std::function<HRESULT(Args...)> function_;
};

// A new handler holding one reference, which the caller releases once it has
// handed the handler over (WebView2 keeps its own).
template <class Interface, class Function>
Interface* make_callback(Function&& function) {
  return new Callback<Interface>(std::forward<Function>(function));
}

}  // namespace qv
