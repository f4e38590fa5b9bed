/*
 * Provides the options object WebView2 reads while creating its environment: browser arguments,
 * language, target version and one registration of the page's custom scheme. Both classes are
 * reference counted by hand and start with one reference for whoever made them. EnvironmentOptions
 * owns the scheme registrations it lists and hands each out with an extra reference. Every text
 * getter gives WebView2 a fresh CoTaskMemAlloc copy, which WebView2 frees.
 */
#include "app/shell_windows/environment_options.h"

#include <atomic>
#include <string>
#include <vector>

#include "app/app_identity.h"

namespace qv {
namespace {

// A text WebView2 reads and frees: a copy in CoTaskMemAlloc's memory.
HRESULT hand_out(const std::wstring& text, LPWSTR* out) {
  // One extra wchar_t for the terminator, which std::wstring::copy does not write.
  if (!out) return E_POINTER;
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (!*out) return E_OUTOFMEMORY;
  text.copy(*out, text.size());
  (*out)[text.size()] = L'\0';
  return S_OK;
}

// Widens byte by byte, so it only gives the right text for ASCII input.
std::wstring ascii_wide(const char* text) { return std::wstring(text, text + std::char_traits<char>::length(text)); }

class SchemeRegistration final : public ICoreWebView2CustomSchemeRegistration {
 public:
  // The page's origin is the only origin allowed to use the scheme unless SetAllowedOrigins
  // replaces the list.
  SchemeRegistration() {
    origins_.push_back(ascii_wide(kPageOrigin));
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == __uuidof(ICoreWebView2CustomSchemeRegistration) || iid == __uuidof(IUnknown)) {
      *out = static_cast<ICoreWebView2CustomSchemeRegistration*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  // The object deletes itself when the last reference goes; the first reference belongs to its
  // maker (here EnvironmentOptions).
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE get_SchemeName(LPWSTR* name) override { return hand_out(ascii_wide(kPageScheme), name); }
  HRESULT STDMETHODCALLTYPE get_TreatAsSecure(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = secure_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_TreatAsSecure(BOOL value) override {
    secure_ = value;
    return S_OK;
  }
  // Two allocations for the caller to free: the array of pointers and each string in it.
  HRESULT STDMETHODCALLTYPE GetAllowedOrigins(UINT32* count, LPWSTR** origins) override {
    if (!count || !origins) return E_POINTER;
    *origins = static_cast<LPWSTR*>(CoTaskMemAlloc(origins_.size() * sizeof(LPWSTR)));
    if (!*origins) return E_OUTOFMEMORY;
    for (size_t i = 0; i < origins_.size(); ++i) hand_out(origins_[i], &(*origins)[i]);
    *count = static_cast<UINT32>(origins_.size());
    return S_OK;
  }
  // Each string is copied into a std::wstring, so the caller keeps ownership of what it passed.
  HRESULT STDMETHODCALLTYPE SetAllowedOrigins(UINT32 count, LPCWSTR* origins) override {
    origins_.assign(origins, origins + count);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_HasAuthorityComponent(BOOL* value) override {
    if (!value) return E_POINTER;
    *value = authority_;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_HasAuthorityComponent(BOOL value) override {
    authority_ = value;
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  // qv://app/... : "app" is the authority, and the page a secure context,
  // as it is on Linux.
  BOOL secure_ = TRUE;
  BOOL authority_ = TRUE;
  std::vector<std::wstring> origins_;
};

// Implements both the base options interface and ICoreWebView2EnvironmentOptions4, which carries
// the custom scheme registrations; QueryInterface returns the matching base subobject for each.
class EnvironmentOptions final : public ICoreWebView2EnvironmentOptions, public ICoreWebView2EnvironmentOptions4 {
 public:
  // The registration's starting reference becomes the options object's own, released in the
  // destructor.
  EnvironmentOptions() { schemes_.push_back(new SchemeRegistration()); }
  ~EnvironmentOptions() {
    for (auto* scheme : schemes_) scheme->Release();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == __uuidof(ICoreWebView2EnvironmentOptions) || iid == __uuidof(IUnknown)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions*>(this);
    } else if (iid == __uuidof(ICoreWebView2EnvironmentOptions4)) {
      *out = static_cast<ICoreWebView2EnvironmentOptions4*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return hand_out(arguments_, value); }
  // A null value is stored as an empty string, as in the other setters.
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override {
    arguments_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return hand_out(language_, value); }
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override {
    language_ = value ? value : L"";
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
    return hand_out(target_version_, value);
  }
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override {
    target_version_ = value ? value : L"";
    return S_OK;
  }
  // Always reports FALSE; the setter below accepts a value and ignores it.
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
    if (!allow) return E_POINTER;
    *allow = FALSE;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return S_OK; }

  // Each registration handed out gets its own reference, so the caller releases every element and
  // frees the array.
  HRESULT STDMETHODCALLTYPE GetCustomSchemeRegistrations(UINT32* count,
                                                         ICoreWebView2CustomSchemeRegistration*** out) override {
    if (!count || !out) return E_POINTER;
    *out = static_cast<ICoreWebView2CustomSchemeRegistration**>(
        CoTaskMemAlloc(schemes_.size() * sizeof(ICoreWebView2CustomSchemeRegistration*)));
    if (!*out) return E_OUTOFMEMORY;
    for (size_t i = 0; i < schemes_.size(); ++i) {
      schemes_[i]->AddRef();
      (*out)[i] = schemes_[i];
    }
    *count = static_cast<UINT32>(schemes_.size());
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetCustomSchemeRegistrations(UINT32 count,
                                                         ICoreWebView2CustomSchemeRegistration** schemes) override {
    // The new ones are referenced before the old ones are released, so a registration present in
    // both lists is never freed in between.
    for (UINT32 i = 0; i < count; ++i) schemes[i]->AddRef();
    for (auto* scheme : schemes_) scheme->Release();
    schemes_.assign(schemes, schemes + count);
    return S_OK;
  }

 private:
  std::atomic<ULONG> refs_{1};
  std::wstring arguments_;
  std::wstring language_;
  // By default reports the target version defined by the WebView2 header this build uses.
  std::wstring target_version_ = CORE_WEBVIEW_TARGET_PRODUCT_VERSION;
  std::vector<ICoreWebView2CustomSchemeRegistration*> schemes_;
};

}  // namespace

// The caller receives the only reference and releases it when done.
ICoreWebView2EnvironmentOptions* make_environment_options() { return new EnvironmentOptions(); }

}  // namespace qv
