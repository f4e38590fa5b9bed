// The stand-in runtime's objects: an environment, a controller and a web view
// that record what the shell asks of them and, on the test's command, raise
// the events a real page would (a resource request, a posted message, a
// navigation, a new window) and report what the shell answered.
#include "runtime.h"

#include <shlwapi.h>
#include <wincrypt.h>

#include <cstring>
#include <string>
#include <vector>

namespace stand_in {
namespace {

// Gives the body as text for the JSON event; a failed conversion gives an empty string.
std::string base64(const std::string& bytes) {
  const auto* data = reinterpret_cast<const BYTE*>(bytes.data());
  const auto size = static_cast<DWORD>(bytes.size());
  constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
  DWORD length = 0;
  // First call asks for the length, which counts a terminating null; the second writes the text.
  if (!CryptBinaryToStringA(data, size, kFlags, nullptr, &length)) return {};
  std::string out(length, '\0');
  if (!CryptBinaryToStringA(data, size, kFlags, out.data(), &length)) return {};
  // After the second call, length no longer counts the null, so this trims it.
  out.resize(length);
  return out;
}

// A null stream gives an empty string, the same as an empty one; Response::has_body tells them
// apart.
std::string read_stream(IStream* stream) {
  std::string out;
  if (!stream) return out;
  LARGE_INTEGER start{};
  // Rewinds first, so a stream the shell has just written is read from its start, not from where
  // its writes ended.
  stream->lpVtbl->Seek(stream, start, STREAM_SEEK_SET, nullptr);
  char buffer[4096];
  ULONG got = 0;
  while (SUCCEEDED(stream->lpVtbl->Read(stream, buffer, sizeof buffer, &got)) && got > 0) out.append(buffer, got);
  return out;
}

// The handlers the shell registered, by event, in the order registered.
template <class Handler>
struct Handlers {
  // Each handler keeps the reference add() takes for as long as the list holds it.
  std::vector<Handler*> list;
  HRESULT add(Handler* handler, EventRegistrationToken* token) {
    handler->lpVtbl->AddRef(handler);
    list.push_back(handler);
    // The token is the handler's 1-based place in its list: the first handler gets 1, the second
    // 2.
    if (token) token->value = static_cast<INT64>(list.size());
    return S_OK;
  }
};

struct WebView;
struct Controller;

// State every object of the runtime shares, reached through g.
struct State {
  // The controller and view stay null until CreateCoreWebView2Controller's completion has run from
  // the message loop.
  Controller* controller = nullptr;
  WebView* view = nullptr;
  // The window the shell passed to CreateCoreWebView2Controller; top_window() climbs from it.
  HWND parent = nullptr;
  // Prefix filters end in '*'; filtered() shows how they match.
  std::vector<std::wstring> resource_filters;
  Handlers<ICoreWebView2WebResourceRequestedEventHandler> resource_requested;
  Handlers<ICoreWebView2WebMessageReceivedEventHandler> message_received;
  Handlers<ICoreWebView2ContentLoadingEventHandler> content_loading;
  Handlers<ICoreWebView2NavigationStartingEventHandler> navigation_starting;
  Handlers<ICoreWebView2NavigationStartingEventHandler> frame_navigation_starting;
  Handlers<ICoreWebView2NewWindowRequestedEventHandler> new_window_requested;
  Handlers<ICoreWebView2ContextMenuRequestedEventHandler> context_menu_requested;
  // Grows by one for each navigation, top document or frame, so the first has id 1.
  UINT64 navigation_id = 0;
};
// One shared state, so the runtime serves a single view at a time.
State g;

// ---- the answer to a resource request ---------------------------------------

struct Response : Object<ICoreWebView2WebResourceResponseVtbl> {
  // Each object's answers() lists the interfaces QueryInterface grants besides IUnknown.
  static bool answers(REFIID iid) { return IsEqualIID(iid, __uuidof(ICoreWebView2WebResourceResponse)); }
  // The body is copied when the response is made, so later changes to the shell's stream do not
  // show.
  std::string body;
  int status = 0;
  std::string reason;
  std::string headers;
  // Tells a null content stream from an empty one; only with a stream does the event carry
  // body_base64.
  bool has_body = false;
};

HRESULT STDMETHODCALLTYPE response_status(ICoreWebView2WebResourceResponse* self, int* status) {
  *status = reinterpret_cast<Response*>(self)->status;
  return S_OK;
}

Response* make_response(IStream* content, int status, LPCWSTR reason, LPCWSTR headers) {
  // Built once on first use; every response shares it.
  static ICoreWebView2WebResourceResponseVtbl table = [] {
    auto t = base_table<Response, ICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponseVtbl>();
    t.get_StatusCode = response_status;
    return t;
  }();
  // Starts with one reference, which the shell gets from CreateWebResourceResponse.
  auto* response = new Response{};
  response->lpVtbl = &table;
  response->has_body = content != nullptr;
  response->body = read_stream(content);
  response->status = status;
  response->reason = utf8(reason);
  response->headers = utf8(headers);
  return response;
}

// ---- a resource request and its event ---------------------------------------

struct Request : Object<ICoreWebView2WebResourceRequestVtbl> {
  static bool answers(REFIID iid) { return IsEqualIID(iid, __uuidof(ICoreWebView2WebResourceRequest)); }
  std::wstring uri;
};

HRESULT STDMETHODCALLTYPE request_uri(ICoreWebView2WebResourceRequest* self, LPWSTR* uri) {
  *uri = hand_out(reinterpret_cast<Request*>(self)->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE request_method(ICoreWebView2WebResourceRequest*, LPWSTR* method) {
  *method = hand_out(L"GET");
  return S_OK;
}

struct RequestedArgs : Object<ICoreWebView2WebResourceRequestedEventArgsVtbl> {
  static bool answers(REFIID iid) { return IsEqualIID(iid, __uuidof(ICoreWebView2WebResourceRequestedEventArgs)); }
  Request* request = nullptr;
  Response* response = nullptr;
};

HRESULT STDMETHODCALLTYPE requested_request(ICoreWebView2WebResourceRequestedEventArgs* self,
                                            ICoreWebView2WebResourceRequest** out) {
  auto* request = reinterpret_cast<RequestedArgs*>(self)->request;
  // A COM getter hands out a counted reference; the shell releases it.
  ++request->refs;
  *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(request);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE requested_put_response(ICoreWebView2WebResourceRequestedEventArgs* self,
                                                 ICoreWebView2WebResourceResponse* response) {
  auto* args = reinterpret_cast<RequestedArgs*>(self);
  // The new response gets its reference before the old one is released, so putting the same
  // response twice does not free it.
  if (response) response->lpVtbl->AddRef(response);
  // Passing null only drops the held response, as request_resource does once the event is written.
  if (args->response) release<Response>(reinterpret_cast<ICoreWebView2WebResourceResponse*>(args->response));
  args->response = reinterpret_cast<Response*>(response);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE requested_context(ICoreWebView2WebResourceRequestedEventArgs*,
                                            COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) {
  *context = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
  return S_OK;
}

// The filter's one wildcard form the shell uses: a prefix followed by "*".
bool filtered(const std::wstring& uri) {
  for (const std::wstring& filter : g.resource_filters) {
    if (!filter.empty() && filter.back() == L'*' ? uri.starts_with(filter.substr(0, filter.size() - 1))
                                                  : uri == filter) {
      return true;
    }
  }
  return false;
}

void request_resource(const std::string& uri) {
  static ICoreWebView2WebResourceRequestVtbl request_table = [] {
    auto t = base_table<Request, ICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequestVtbl>();
    t.get_Uri = request_uri;
    t.get_Method = request_method;
    return t;
  }();
  static ICoreWebView2WebResourceRequestedEventArgsVtbl args_table = [] {
    auto t = base_table<RequestedArgs, ICoreWebView2WebResourceRequestedEventArgs,
                        ICoreWebView2WebResourceRequestedEventArgsVtbl>();
    t.get_Request = requested_request;
    t.put_Response = requested_put_response;
    t.get_ResourceContext = requested_context;
    return t;
  }();
  // The event reports what the shell answered, or that the request was filtered out or left
  // unanswered.
  Json event{{"event", "response"}, {"uri", uri}};
  auto* request = new Request{};
  request->lpVtbl = &request_table;
  request->uri = wide(uri);
  auto* args = new RequestedArgs{};
  args->lpVtbl = &args_table;
  args->request = request;
  // Handlers see only requests a registered filter matches, as WebView2 raises the event only for
  // them.
  if (filtered(request->uri)) {
    for (auto* handler : g.resource_requested.list) {
      // Handlers run in the order they were registered; a later one can replace an earlier one's
      // response.
      handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2*>(g.view),
                              reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
    }
  } else {
    // An unmatched request has no handler to answer it, so it also reports answered false.
    event["filtered_out"] = true;
  }
  // The response is read after every handler has run, so the last one put counts.
  if (Response* response = args->response) {
    event["status"] = response->status;
    event["reason"] = response->reason;
    event["headers"] = response->headers;
    if (response->has_body) event["body_base64"] = base64(response->body);
  } else {
    event["answered"] = false;
  }
  emit(event);
  // Drops the response the args still hold; a response the shell kept a reference to outlives
  // this.
  requested_put_response(reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args), nullptr);
  // Drops the reference made at creation; args still points at the request until it is released
  // next, and a request the shell kept stays alive.
  release<Request>(reinterpret_cast<ICoreWebView2WebResourceRequest*>(request));
  release<RequestedArgs>(reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
}

// ---- navigation -------------------------------------------------------------

struct NavigationArgs : Object<ICoreWebView2NavigationStartingEventArgsVtbl> {
  // Cancel is a plain field that handlers read and write, and every event gets its own args.
  static bool answers(REFIID iid) { return IsEqualIID(iid, __uuidof(ICoreWebView2NavigationStartingEventArgs)); }
  std::wstring uri;
  BOOL cancel = FALSE;
  UINT64 id = 0;
};

HRESULT STDMETHODCALLTYPE navigation_uri(ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* uri) {
  *uri = hand_out(reinterpret_cast<NavigationArgs*>(self)->uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_flag(ICoreWebView2NavigationStartingEventArgs*, BOOL* flag) {
  *flag = FALSE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE navigation_id(ICoreWebView2NavigationStartingEventArgs* self, UINT64* id) {
  *id = reinterpret_cast<NavigationArgs*>(self)->id;
  return S_OK;
}

struct LoadingArgs : Object<ICoreWebView2ContentLoadingEventArgsVtbl> {
  static bool answers(REFIID iid) { return IsEqualIID(iid, __uuidof(ICoreWebView2ContentLoadingEventArgs)); }
  UINT64 id = 0;
};

HRESULT STDMETHODCALLTYPE loading_error_page(ICoreWebView2ContentLoadingEventArgs*, BOOL* error) {
  *error = FALSE;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE loading_id(ICoreWebView2ContentLoadingEventArgs* self, UINT64* id) {
  *id = reinterpret_cast<LoadingArgs*>(self)->id;
  return S_OK;
}

// A navigation of the top document (or of a frame): the shell may cancel it;
// one of the top document that goes ahead starts a new document.
void navigate(const std::wstring& uri, bool frame) {
  static ICoreWebView2NavigationStartingEventArgsVtbl table = [] {
    auto t = base_table<NavigationArgs, ICoreWebView2NavigationStartingEventArgs,
                        ICoreWebView2NavigationStartingEventArgsVtbl>();
    t.get_Uri = navigation_uri;
    t.get_Cancel = get_field<NavigationArgs, ICoreWebView2NavigationStartingEventArgs, BOOL, &NavigationArgs::cancel>;
    t.put_Cancel = put_field<NavigationArgs, ICoreWebView2NavigationStartingEventArgs, BOOL, &NavigationArgs::cancel>;
    t.get_IsUserInitiated = navigation_flag;
    t.get_IsRedirected = navigation_flag;
    t.get_NavigationId = navigation_id;
    return t;
  }();
  static ICoreWebView2ContentLoadingEventArgsVtbl loading_table = [] {
    auto t = base_table<LoadingArgs, ICoreWebView2ContentLoadingEventArgs, ICoreWebView2ContentLoadingEventArgsVtbl>();
    t.get_IsErrorPage = loading_error_page;
    t.get_NavigationId = loading_id;
    return t;
  }();
  auto* args = new NavigationArgs{};
  args->lpVtbl = &table;
  args->uri = uri;
  // Numbered before the handlers run, so they see the new id; ContentLoading then reuses it.
  args->id = ++g.navigation_id;
  auto& handlers = frame ? g.frame_navigation_starting : g.navigation_starting;
  for (auto* handler : handlers.list) {
    handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2*>(g.view),
                            reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
  }
  // Read after every handler has run: a later handler putting FALSE undoes an earlier cancel.
  const bool cancelled = args->cancel;
  emit({{"event", "navigation"}, {"uri", utf8(uri.c_str())}, {"frame", frame}, {"cancelled", cancelled}});
  release<NavigationArgs>(reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
  // Cancelled navigations and frame navigations end with the navigation event; neither starts a
  // document.
  if (cancelled || frame) return;
  auto* loading = new LoadingArgs{};
  loading->lpVtbl = &loading_table;
  // ContentLoading carries the id of the navigation just allowed: the first top-level one gives 1
  // to both.
  loading->id = g.navigation_id;
  for (auto* handler : g.content_loading.list) {
    handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2*>(g.view),
                            reinterpret_cast<ICoreWebView2ContentLoadingEventArgs*>(loading));
  }
  release<LoadingArgs>(reinterpret_cast<ICoreWebView2ContentLoadingEventArgs*>(loading));
  // Emitted after the ContentLoading handlers return, so the test sees it last.
  emit({{"event", "document"}, {"uri", utf8(uri.c_str())}});
}

struct NewWindowArgs : Object<ICoreWebView2NewWindowRequestedEventArgsVtbl> {
  static bool answers(REFIID iid) { return IsEqualIID(iid, __uuidof(ICoreWebView2NewWindowRequestedEventArgs)); }
  std::wstring uri;
  BOOL handled = FALSE;
};

HRESULT STDMETHODCALLTYPE new_window_uri(ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* uri) {
  *uri = hand_out(reinterpret_cast<NewWindowArgs*>(self)->uri);
  return S_OK;
}

void open_new_window(const std::wstring& uri) {
  static ICoreWebView2NewWindowRequestedEventArgsVtbl table = [] {
    auto t = base_table<NewWindowArgs, ICoreWebView2NewWindowRequestedEventArgs,
                        ICoreWebView2NewWindowRequestedEventArgsVtbl>();
    t.get_Uri = new_window_uri;
    // Handled is a plain field; the event reports opened as its inverse after every handler has
    // run.
    t.put_Handled = put_field<NewWindowArgs, ICoreWebView2NewWindowRequestedEventArgs, BOOL, &NewWindowArgs::handled>;
    t.get_Handled = get_field<NewWindowArgs, ICoreWebView2NewWindowRequestedEventArgs, BOOL, &NewWindowArgs::handled>;
    return t;
  }();
  auto* args = new NewWindowArgs{};
  args->lpVtbl = &table;
  args->uri = uri;
  for (auto* handler : g.new_window_requested.list) {
    handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2*>(g.view),
                            reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
  }
  // Unhandled, WebView2 would open a browser window of its own.
  emit({{"event", "new_window"}, {"uri", utf8(uri.c_str())}, {"opened", !args->handled}});
  // Released after emitting, since the emit reads handled from args.
  release<NewWindowArgs>(reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
}

// ---- a message posted by the page -------------------------------------------

struct MessageArgs : Object<ICoreWebView2WebMessageReceivedEventArgsVtbl> {
  static bool answers(REFIID iid) { return IsEqualIID(iid, __uuidof(ICoreWebView2WebMessageReceivedEventArgs)); }
  std::wstring source;
  Json message;
};

HRESULT STDMETHODCALLTYPE message_source(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* source) {
  *source = hand_out(reinterpret_cast<MessageArgs*>(self)->source);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE message_json(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* json) {
  *json = hand_out(wide(reinterpret_cast<MessageArgs*>(self)->message.dump()));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE message_string(ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* text) {
  const Json& message = reinterpret_cast<MessageArgs*>(self)->message;
  // Only a JSON string can be read as a string; for {"a":1} this fails with E_INVALIDARG and a
  // null text, as WebView2's call does.
  if (!message.is_string()) {
    *text = nullptr;
    return E_INVALIDARG;
  }
  *text = hand_out(wide(message.get<std::string>()));
  return S_OK;
}

void post_message(const std::string& source, const Json& message) {
  static ICoreWebView2WebMessageReceivedEventArgsVtbl table = [] {
    auto t = base_table<MessageArgs, ICoreWebView2WebMessageReceivedEventArgs,
                        ICoreWebView2WebMessageReceivedEventArgsVtbl>();
    t.get_Source = message_source;
    t.get_WebMessageAsJson = message_json;
    t.TryGetWebMessageAsString = message_string;
    return t;
  }();
  auto* args = new MessageArgs{};
  args->lpVtbl = &table;
  args->source = wide(source);
  args->message = message;
  for (auto* handler : g.message_received.list) {
    handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2*>(g.view),
                            reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
  }
  // Released before the posted event, so that event follows every handler.
  release<MessageArgs>(reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
  // The event carries no result; what the shell sent back appears as reply or reply_string events
  // from the view.
  emit({{"event", "posted"}});
}

// ---- a right click: the menu the runtime would show --------------------------

struct MenuItem : Object<ICoreWebView2ContextMenuItemVtbl> {
  static bool answers(REFIID iid) { return IsEqualIID(iid, __uuidof(ICoreWebView2ContextMenuItem)); }
  std::wstring name;
  INT32 command = 0;
};

HRESULT STDMETHODCALLTYPE item_name(ICoreWebView2ContextMenuItem* self, LPWSTR* name) {
  *name = hand_out(reinterpret_cast<MenuItem*>(self)->name);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE item_command(ICoreWebView2ContextMenuItem* self, INT32* command) {
  *command = reinterpret_cast<MenuItem*>(self)->command;
  return S_OK;
}
HRESULT STDMETHODCALLTYPE item_kind(ICoreWebView2ContextMenuItem* self, COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND* kind) {
  *kind = reinterpret_cast<MenuItem*>(self)->name == L"separator" ? COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_SEPARATOR
                                                                  : COREWEBVIEW2_CONTEXT_MENU_ITEM_KIND_COMMAND;
  return S_OK;
}

struct MenuItems : Object<ICoreWebView2ContextMenuItemCollectionVtbl> {
  static bool answers(REFIID iid) { return IsEqualIID(iid, __uuidof(ICoreWebView2ContextMenuItemCollection)); }
  // The collection holds one reference to each item; its destructor gives them back.
  std::vector<MenuItem*> items;
  ~MenuItems() {
    for (MenuItem* item : items) release<MenuItem>(reinterpret_cast<ICoreWebView2ContextMenuItem*>(item));
  }
};

HRESULT STDMETHODCALLTYPE items_count(ICoreWebView2ContextMenuItemCollection* self, UINT32* count) {
  *count = static_cast<UINT32>(reinterpret_cast<MenuItems*>(self)->items.size());
  return S_OK;
}
HRESULT STDMETHODCALLTYPE items_at(ICoreWebView2ContextMenuItemCollection* self, UINT32 index,
                                   ICoreWebView2ContextMenuItem** out) {
  auto& items = reinterpret_cast<MenuItems*>(self)->items;
  // Indexes run from 0 to count - 1; anything past the end is refused with a null item.
  if (index >= items.size()) {
    *out = nullptr;
    return E_INVALIDARG;
  }
  ++items[index]->refs;
  *out = reinterpret_cast<ICoreWebView2ContextMenuItem*>(items[index]);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE items_remove(ICoreWebView2ContextMenuItemCollection* self, UINT32 index) {
  auto& items = reinterpret_cast<MenuItems*>(self)->items;
  if (index >= items.size()) return E_INVALIDARG;
  release<MenuItem>(reinterpret_cast<ICoreWebView2ContextMenuItem*>(items[index]));
  // Later items move down one: removing index 0 of three leaves the former 1 and 2 at 0 and 1.
  items.erase(items.begin() + index);
  return S_OK;
}

struct MenuArgs : Object<ICoreWebView2ContextMenuRequestedEventArgsVtbl> {
  static bool answers(REFIID iid) { return IsEqualIID(iid, __uuidof(ICoreWebView2ContextMenuRequestedEventArgs)); }
  MenuItems* items = nullptr;
  BOOL handled = FALSE;
  // -1 until a handler picks a command.
  INT32 selected = -1;
};

HRESULT STDMETHODCALLTYPE menu_items(ICoreWebView2ContextMenuRequestedEventArgs* self,
                                     ICoreWebView2ContextMenuItemCollection** out) {
  auto* items = reinterpret_cast<MenuArgs*>(self)->items;
  // The shell gets its own counted reference and releases it; args keeps the one from creation.
  ++items->refs;
  *out = reinterpret_cast<ICoreWebView2ContextMenuItemCollection*>(items);
  return S_OK;
}

// The runtime's menu for a right click, items named as the runtime names
// them ("separator" stands for a separator): the shell may take items away
// or handle the request itself; what is left is what the user would see.
void request_context_menu(const Json& names) {
  static ICoreWebView2ContextMenuItemVtbl item_table = [] {
    auto t = base_table<MenuItem, ICoreWebView2ContextMenuItem, ICoreWebView2ContextMenuItemVtbl>();
    t.get_Name = item_name;
    // The label getter gives the name too, so a test matches items by one text.
    t.get_Label = item_name;
    t.get_CommandId = item_command;
    t.get_Kind = item_kind;
    return t;
  }();
  static ICoreWebView2ContextMenuItemCollectionVtbl items_table = [] {
    auto t = base_table<MenuItems, ICoreWebView2ContextMenuItemCollection,
                        ICoreWebView2ContextMenuItemCollectionVtbl>();
    t.get_Count = items_count;
    t.GetValueAtIndex = items_at;
    t.RemoveValueAtIndex = items_remove;
    return t;
  }();
  static ICoreWebView2ContextMenuRequestedEventArgsVtbl args_table = [] {
    auto t = base_table<MenuArgs, ICoreWebView2ContextMenuRequestedEventArgs,
                        ICoreWebView2ContextMenuRequestedEventArgsVtbl>();
    t.get_MenuItems = menu_items;
    t.put_Handled = put_field<MenuArgs, ICoreWebView2ContextMenuRequestedEventArgs, BOOL, &MenuArgs::handled>;
    t.get_Handled = get_field<MenuArgs, ICoreWebView2ContextMenuRequestedEventArgs, BOOL, &MenuArgs::handled>;
    t.put_SelectedCommandId = put_field<MenuArgs, ICoreWebView2ContextMenuRequestedEventArgs, INT32, &MenuArgs::selected>;
    t.get_SelectedCommandId = get_field<MenuArgs, ICoreWebView2ContextMenuRequestedEventArgs, INT32, &MenuArgs::selected>;
    return t;
  }();
  auto* items = new MenuItems{};
  items->lpVtbl = &items_table;
  // Ids begin after 50000: items ["a", "b"] get 50001 and 50002.
  INT32 command = 50000;
  for (const Json& name : names) {
    auto* item = new MenuItem{};
    item->lpVtbl = &item_table;
    // Each name must be a JSON string.
    item->name = wide(name.get<std::string>());
    item->command = ++command;
    items->items.push_back(item);
  }
  auto* args = new MenuArgs{};
  args->lpVtbl = &args_table;
  args->items = items;
  for (auto* handler : g.context_menu_requested.list) {
    handler->lpVtbl->Invoke(handler, reinterpret_cast<ICoreWebView2*>(g.view),
                            reinterpret_cast<ICoreWebView2ContextMenuRequestedEventArgs*>(args));
  }
  Json left = Json::array();
  // Read after every handler, so the list shows only what the shell left in the menu.
  for (MenuItem* item : items->items) left.push_back(utf8(item->name.c_str()));
  // Handled, the runtime shows no menu and runs the selected command, if any.
  emit({{"event", "context_menu"},
        {"items", left},
        {"handled", args->handled != FALSE},
        {"selected", args->selected}});
  // Drops the reference made at creation; items and the collection survive while the shell still
  // holds them.
  release<MenuItems>(reinterpret_cast<ICoreWebView2ContextMenuItemCollection*>(items));
  release<MenuArgs>(reinterpret_cast<ICoreWebView2ContextMenuRequestedEventArgs*>(args));
}

// ---- settings -----------------------------------------------------------------

struct Settings : Object<ICoreWebView2Settings3Vtbl> {
  // Settings2 and Settings3 are granted along with Settings, so one table must serve them all, and
  // it is the Settings3 table.
  static bool answers(REFIID iid) {
    return IsEqualIID(iid, __uuidof(ICoreWebView2Settings)) || IsEqualIID(iid, __uuidof(ICoreWebView2Settings2)) ||
           IsEqualIID(iid, __uuidof(ICoreWebView2Settings3));
  }
};

// One function per setting name; each name is a namespace-scope array so its address can be a
// template argument.
template <const char* Name>
HRESULT STDMETHODCALLTYPE setting(ICoreWebView2Settings3*, BOOL value) {
  // Every setter only reports its value; the getters are left to report unexpected calls.
  emit({{"event", "setting"}, {"name", Name}, {"value", value != FALSE}});
  return S_OK;
}

constexpr char kDevTools[] = "AreDevToolsEnabled";
constexpr char kZoom[] = "IsZoomControlEnabled";
constexpr char kHostObjects[] = "AreHostObjectsAllowed";
constexpr char kStatusBar[] = "IsStatusBarEnabled";
constexpr char kContextMenus[] = "AreDefaultContextMenusEnabled";
constexpr char kScriptDialogs[] = "AreDefaultScriptDialogsEnabled";
constexpr char kBrowserKeys[] = "AreBrowserAcceleratorKeysEnabled";

Settings* make_settings() {
  static ICoreWebView2Settings3Vtbl table = [] {
    auto t = base_table<Settings, ICoreWebView2Settings3, ICoreWebView2Settings3Vtbl>();
    t.put_AreDevToolsEnabled = setting<kDevTools>;
    t.put_IsZoomControlEnabled = setting<kZoom>;
    t.put_AreHostObjectsAllowed = setting<kHostObjects>;
    t.put_IsStatusBarEnabled = setting<kStatusBar>;
    t.put_AreDefaultContextMenusEnabled = setting<kContextMenus>;
    t.put_AreDefaultScriptDialogsEnabled = setting<kScriptDialogs>;
    t.put_AreBrowserAcceleratorKeysEnabled = setting<kBrowserKeys>;
    return t;
  }();
  // A new object with one reference is made for each call; nothing keeps it, so its last release
  // deletes it.
  auto* settings = new Settings{};
  settings->lpVtbl = &table;
  return settings;
}

// ---- the web view -----------------------------------------------------------

// Older runtimes lack the later interfaces; QV_STAND_IN_OLD_RUNTIME=1 makes
// the view one of them (ICoreWebView2 alone).
bool old_runtime() {
  // Read once, on the first call, and kept for the life of the process.
  static const bool old = [] {
    wchar_t value[8] = L"";
    // Only a value that starts with '1', such as 1, makes the view an old one.
    return GetEnvironmentVariableW(L"QV_STAND_IN_OLD_RUNTIME", value, 8) > 0 && value[0] == L'1';
  }();
  return old;
}

struct WebView : Object<ICoreWebView2Vtbl> {
  static bool answers(REFIID iid) {
    if (IsEqualIID(iid, __uuidof(ICoreWebView2))) return true;
    // With the old runtime set, every later interface is refused, as a runtime without them would
    // refuse it.
    if (old_runtime()) return false;
    for (const IID& later : {__uuidof(ICoreWebView2_2), __uuidof(ICoreWebView2_3), __uuidof(ICoreWebView2_4),
                             __uuidof(ICoreWebView2_5), __uuidof(ICoreWebView2_6), __uuidof(ICoreWebView2_7),
                             __uuidof(ICoreWebView2_8), __uuidof(ICoreWebView2_9), __uuidof(ICoreWebView2_10),
                             __uuidof(ICoreWebView2_11)}) {
      if (IsEqualIID(iid, later)) return true;
    }
    return false;
  }
  // The last address asked for; get_Source returns it.
  std::wstring source;
};

HRESULT STDMETHODCALLTYPE view_settings(ICoreWebView2*, ICoreWebView2Settings** out) {
  *out = reinterpret_cast<ICoreWebView2Settings*>(make_settings());
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_navigate(ICoreWebView2* self, LPCWSTR uri) {
  emit({{"event", "navigate"}, {"uri", utf8(uri)}});
  const std::wstring target = uri;
  // Set at once, so get_Source shows the new address before the navigation events run, and it
  // stays even if the navigation is cancelled.
  reinterpret_cast<WebView*>(self)->source = target;
  // WebView2 navigates after the call has returned.
  later([target] { navigate(target, false); });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_source(ICoreWebView2* self, LPWSTR* uri) {
  *uri = hand_out(reinterpret_cast<WebView*>(self)->source);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_filter(ICoreWebView2*, LPCWSTR uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  emit({{"event", "resource_filter"}, {"uri", utf8(uri)}, {"context", static_cast<int>(context)}});
  // The context is reported but not stored; filtered() matches on the address alone.
  g.resource_filters.push_back(uri);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_add_script(ICoreWebView2*, LPCWSTR script,
                                          ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) {
  emit({{"event", "document_script"}, {"script", utf8(script)}});
  if (done) {
    // Held until the completion has run from the message loop, then released there.
    done->lpVtbl->AddRef(done);
    later([done] {
      // Every added script gets the same id.
      done->lpVtbl->Invoke(done, S_OK, L"script-1");
      done->lpVtbl->Release(done);
    });
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_execute(ICoreWebView2*, LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) {
  emit({{"event", "execute_script"}, {"script", utf8(script)}});
  if (done) {
    done->lpVtbl->AddRef(done);
    later([done] {
      // Every script completes with "{}" as its result.
      done->lpVtbl->Invoke(done, S_OK, L"{}");
      done->lpVtbl->Release(done);
    });
  }
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_post_json(ICoreWebView2*, LPCWSTR json) {
  // What the shell sends to the page is only reported, never delivered anywhere.
  emit({{"event", "reply"}, {"json", utf8(json)}});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE view_post_string(ICoreWebView2*, LPCWSTR text) {
  emit({{"event", "reply_string"}, {"text", utf8(text)}});
  return S_OK;
}

// Builds one add_ method per event: it reports the registration, then adds the handler to the list
// in g named by field.
#define QV_STAND_IN_EVENT(method, field, Handler)                                                   \
  HRESULT STDMETHODCALLTYPE method(ICoreWebView2*, Handler* handler, EventRegistrationToken* token) { \
    emit({{"event", "handler"}, {"name", #field}});                                                 \
    return g.field.add(handler, token);                                                             \
  }
// NavigationStarting and FrameNavigationStarting share a handler type but keep separate lists;
// navigate() chooses by its frame flag.
QV_STAND_IN_EVENT(view_add_resource, resource_requested, ICoreWebView2WebResourceRequestedEventHandler)
QV_STAND_IN_EVENT(view_add_message, message_received, ICoreWebView2WebMessageReceivedEventHandler)
QV_STAND_IN_EVENT(view_add_loading, content_loading, ICoreWebView2ContentLoadingEventHandler)
QV_STAND_IN_EVENT(view_add_navigation, navigation_starting, ICoreWebView2NavigationStartingEventHandler)
QV_STAND_IN_EVENT(view_add_frame_navigation, frame_navigation_starting, ICoreWebView2NavigationStartingEventHandler)
QV_STAND_IN_EVENT(view_add_new_window, new_window_requested, ICoreWebView2NewWindowRequestedEventHandler)
#undef QV_STAND_IN_EVENT

HRESULT STDMETHODCALLTYPE view_add_context_menu(ICoreWebView2_11*, ICoreWebView2ContextMenuRequestedEventHandler* handler,
                                                EventRegistrationToken* token) {
  // Lives only in the _11 table, so it takes that interface type.
  emit({{"event", "handler"}, {"name", "context_menu_requested"}});
  return g.context_menu_requested.add(handler, token);
}

WebView* make_view() {
  // The methods of ICoreWebView2 itself; the table below reuses them.
  static ICoreWebView2Vtbl first = [] {
    auto t = base_table<WebView, ICoreWebView2, ICoreWebView2Vtbl>();
    t.get_Settings = view_settings;
    t.get_Source = view_source;
    t.Navigate = view_navigate;
    t.AddWebResourceRequestedFilter = view_add_filter;
    t.add_WebResourceRequested = view_add_resource;
    t.AddScriptToExecuteOnDocumentCreated = view_add_script;
    t.ExecuteScript = view_execute;
    t.PostWebMessageAsJson = view_post_json;
    t.PostWebMessageAsString = view_post_string;
    t.add_WebMessageReceived = view_add_message;
    t.add_ContentLoading = view_add_loading;
    t.add_NavigationStarting = view_add_navigation;
    t.add_FrameNavigationStarting = view_add_frame_navigation;
    t.add_NewWindowRequested = view_add_new_window;
    return t;
  }();
  // The later interfaces' tables begin with the first one's methods.
  static ICoreWebView2_11Vtbl table = [] {
    // Every slot starts by reporting an unexpected call; the copy below then puts back the
    // IUnknown methods and ICoreWebView2's own.
    auto t = base_table<WebView, ICoreWebView2_11, ICoreWebView2_11Vtbl>();
    // Copying needs ICoreWebView2_11Vtbl to start with the exact layout of ICoreWebView2Vtbl.
    std::memcpy(&t, &first, sizeof first);
    t.add_ContextMenuRequested = view_add_context_menu;
    return t;
  }();
  auto* view = new WebView{};
  // One table serves every interface, because QueryInterface returns this same pointer for each
  // one answers() grants.
  view->lpVtbl = reinterpret_cast<ICoreWebView2Vtbl*>(&table);
  return view;
}

// ---- the controller ---------------------------------------------------------

struct Controller : Object<ICoreWebView2Controller2Vtbl> {
  static bool answers(REFIID iid) {
    return IsEqualIID(iid, __uuidof(ICoreWebView2Controller)) || IsEqualIID(iid, __uuidof(ICoreWebView2Controller2));
  }
  // Zero until the shell puts bounds; get_Bounds returns what was last put.
  RECT bounds{};
  BOOL visible = TRUE;
};

HRESULT STDMETHODCALLTYPE controller_put_bounds(ICoreWebView2Controller2* self, RECT bounds) {
  reinterpret_cast<Controller*>(self)->bounds = bounds;
  emit({{"event", "bounds"}, {"rect", {bounds.left, bounds.top, bounds.right, bounds.bottom}}});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_view(ICoreWebView2Controller2*, ICoreWebView2** out) {
  // Always the one view in g, with a counted reference for the caller.
  ++g.view->refs;
  *out = reinterpret_cast<ICoreWebView2*>(g.view);
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_close(ICoreWebView2Controller2*) {
  // Only reports; the controller and view stay as they are.
  emit({{"event", "controller_closed"}});
  return S_OK;
}
HRESULT STDMETHODCALLTYPE controller_background(ICoreWebView2Controller2*, COREWEBVIEW2_COLOR colour) {
  // Reported in A, R, G, B order.
  emit({{"event", "background"}, {"argb", {colour.A, colour.R, colour.G, colour.B}}});
  return S_OK;
}

// Only environment_controller's completion calls this.
Controller* make_controller() {
  static ICoreWebView2Controller2Vtbl table = [] {
    auto t = base_table<Controller, ICoreWebView2Controller2, ICoreWebView2Controller2Vtbl>();
    t.put_Bounds = controller_put_bounds;
    t.get_Bounds = get_field<Controller, ICoreWebView2Controller2, RECT, &Controller::bounds>;
    t.put_IsVisible = put_field<Controller, ICoreWebView2Controller2, BOOL, &Controller::visible>;
    t.get_IsVisible = get_field<Controller, ICoreWebView2Controller2, BOOL, &Controller::visible>;
    t.get_CoreWebView2 = controller_view;
    t.Close = controller_close;
    t.put_DefaultBackgroundColor = controller_background;
    return t;
  }();
  auto* controller = new Controller{};
  controller->lpVtbl = &table;
  return controller;
}

// ---- the environment --------------------------------------------------------

struct Environment : Object<ICoreWebView2EnvironmentVtbl> {
  // Only the base environment interface is granted; queries for later ones fail.
  static bool answers(REFIID iid) { return IsEqualIID(iid, __uuidof(ICoreWebView2Environment)); }
};

HRESULT STDMETHODCALLTYPE environment_controller(ICoreWebView2Environment*, HWND parent,
                                                 ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) {
  // The event marks the request; controller_ready follows once the completion has run.
  emit({{"event", "create_controller"}});
  // Kept for the window commands, which act on this window's top-level ancestor.
  g.parent = parent;
  done->lpVtbl->AddRef(done);
  later([done] {
    // Created only when the message loop runs the completion, so g.view and g.controller stay null
    // until then, and a command that needs them must come after controller_ready.
    g.view = make_view();
    g.controller = make_controller();
    // The controller is passed with its one creation reference; the handler takes its own if it
    // keeps it.
    done->lpVtbl->Invoke(done, S_OK, reinterpret_cast<ICoreWebView2Controller*>(g.controller));
    done->lpVtbl->Release(done);
    // Emitted after Invoke returns, so the shell's setup inside its handler comes first.
    emit({{"event", "controller_ready"}});
  });
  return S_OK;
}
HRESULT STDMETHODCALLTYPE environment_response(ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason,
                                               LPCWSTR headers, ICoreWebView2WebResourceResponse** out) {
  *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(make_response(content, status, reason, headers));
  return S_OK;
}
HRESULT STDMETHODCALLTYPE environment_version(ICoreWebView2Environment*, LPWSTR* version) {
  *version = hand_out(L"0.0.0.0 stand-in");
  return S_OK;
}

Json scheme_registrations(ICoreWebView2EnvironmentOptions* options) {
  Json out = Json::array();
  ICoreWebView2EnvironmentOptions4* schemes = nullptr;
  // Options without the scheme interface give an empty list.
  if (FAILED(options->lpVtbl->QueryInterface(options, __uuidof(ICoreWebView2EnvironmentOptions4),
                                             reinterpret_cast<void**>(&schemes)))) {
    return out;
  }
  UINT32 count = 0;
  ICoreWebView2CustomSchemeRegistration** list = nullptr;
  // The names, origins and arrays come back in CoTaskMemAlloc memory and the registrations come
  // back counted, so each is freed or released below.
  if (SUCCEEDED(schemes->lpVtbl->GetCustomSchemeRegistrations(schemes, &count, &list))) {
    for (UINT32 i = 0; i < count; ++i) {
      ICoreWebView2CustomSchemeRegistration* scheme = list[i];
      LPWSTR name = nullptr;
      BOOL secure = FALSE, authority = FALSE;
      UINT32 origin_count = 0;
      LPWSTR* origins = nullptr;
      scheme->lpVtbl->get_SchemeName(scheme, &name);
      scheme->lpVtbl->get_TreatAsSecure(scheme, &secure);
      scheme->lpVtbl->get_HasAuthorityComponent(scheme, &authority);
      scheme->lpVtbl->GetAllowedOrigins(scheme, &origin_count, &origins);
      Json allowed = Json::array();
      for (UINT32 o = 0; o < origin_count; ++o) {
        allowed.push_back(utf8(origins[o]));
        CoTaskMemFree(origins[o]);
      }
      CoTaskMemFree(origins);
      // An entry reads like {"name": "qv", "secure": true, "authority": true, "allowed_origins":
      // []}.
      out.push_back({{"name", utf8(name)}, {"secure", secure != FALSE}, {"authority", authority != FALSE},
                     {"allowed_origins", allowed}});
      CoTaskMemFree(name);
      scheme->lpVtbl->Release(scheme);
    }
    CoTaskMemFree(list);
  }
  schemes->lpVtbl->Release(schemes);
  return out;
}

// ---- what the test asks for -------------------------------------------------

HWND top_window() { return g.parent ? GetAncestor(g.parent, GA_ROOT) : nullptr; }

// Facts about the shell's top-level window; without a parent yet, only exists false.
Json window_facts() {
  HWND window = top_window();
  if (!window) return {{"event", "window"}, {"exists", false}};
  wchar_t title[256] = L"";
  GetWindowTextW(window, title, 256);
  wchar_t type[256] = L"";
  GetClassNameW(window, type, 256);
  RECT client{}, outer{};
  GetClientRect(window, &client);
  GetWindowRect(window, &outer);
  MINMAXINFO limits{};
  // Sent straight to the window procedure, so min_track is whatever that procedure puts into the
  // zeroed structure.
  SendMessageW(window, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
  RECT frame{0, 0, 0, 0};
  const UINT dpi = GetDpiForWindow(window);
  // On an empty rectangle this gives the border sizes alone: frame reports the combined width and
  // height the borders add.
  AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)), FALSE,
                           static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE)), dpi);
  // Sizes are widths and heights, not coordinates.
  return {{"event", "window"},
          {"exists", IsWindow(window) != FALSE},
          {"title", utf8(title)},
          {"class", utf8(type)},
          {"visible", IsWindowVisible(window) != FALSE},
          {"dpi", dpi},
          {"client", {client.right - client.left, client.bottom - client.top}},
          {"outer", {outer.right - outer.left, outer.bottom - outer.top}},
          {"frame", {(frame.right - frame.left), (frame.bottom - frame.top)}},
          {"min_track", {limits.ptMinTrackSize.x, limits.ptMinTrackSize.y}}};
}

}  // namespace

// Reports how the shell set up the environment and returns a new environment that holds one
// reference.
ICoreWebView2Environment* make_environment(const wchar_t* data_folder, ICoreWebView2EnvironmentOptions* options) {
  static ICoreWebView2EnvironmentVtbl table = [] {
    auto t = base_table<Environment, ICoreWebView2Environment, ICoreWebView2EnvironmentVtbl>();
    t.CreateCoreWebView2Controller = environment_controller;
    t.CreateWebResourceResponse = environment_response;
    t.get_BrowserVersionString = environment_version;
    return t;
  }();
  // A null folder is reported as JSON null, not as an empty string.
  Json event{{"event", "environment"}, {"data_folder", data_folder ? Json(utf8(data_folder)) : Json()}};
  if (options) {
    LPWSTR target = nullptr;
    // If the getter leaves target null, the version is reported as an empty string.
    options->lpVtbl->get_TargetCompatibleBrowserVersion(options, &target);
    event["target_version"] = utf8(target);
    CoTaskMemFree(target);
    event["schemes"] = scheme_registrations(options);
  }
  wchar_t colour[64] = L"";
  // Unset, the buffer stays empty and default_background is reported as "".
  GetEnvironmentVariableW(L"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", colour, 64);
  event["default_background"] = utf8(colour);
  emit(event);
  auto* environment = new Environment{};
  environment->lpVtbl = &table;
  // The completed handler's closure owns this one reference and releases it after Invoke.
  return reinterpret_cast<ICoreWebView2Environment*>(environment);
}

// Runs on the UI thread, from the message loop; keys read with at() must be present.
void run_command(const Json& command) {
  // A command without "do" falls through to unknown_command.
  const std::string what = command.value("do", "");
  if (what == "request") {
    request_resource(command.at("uri").get<std::string>());
  } else if (what == "post") {
    post_message(command.value("source", "qv://app/index.html"), command.at("message"));
  } else if (what == "navigate") {
    // A frame navigation is raised only when "frame" is true; by default it is the top document.
    navigate(wide(command.at("uri").get<std::string>()), command.value("frame", false));
  } else if (what == "batch") {
    // In one turn of the UI thread: nothing the shell posts meanwhile runs
    // between them.
    for (const Json& each : command.at("commands")) run_command(each);
  } else if (what == "context_menu") {
    // The items are names in menu order, as request_context_menu expects.
    request_context_menu(command.at("items"));
  } else if (what == "new_window") {
    open_new_window(wide(command.at("uri").get<std::string>()));
  } else if (what == "window") {
    emit(window_facts());
  } else if (what == "resize") {
    // SWP_NOMOVE makes SetWindowPos ignore the position, so only width and height count.
    SetWindowPos(top_window(), nullptr, 0, 0, command.at("width").get<int>(), command.at("height").get<int>(),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    // Each window command answers with fresh window facts.
    emit(window_facts());
  } else if (what == "move") {
    // SWP_NOSIZE makes SetWindowPos ignore the size, so only x and y count.
    SetWindowPos(top_window(), nullptr, command.at("x").get<int>(), command.at("y").get<int>(), 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    emit(window_facts());
  } else if (what == "show_window") {
    // The window shows unless "show" is false.
    ShowWindow(top_window(), command.value("show", true) ? SW_SHOW : SW_HIDE);
    emit(window_facts());
  } else if (what == "close") {
    // As the window's close button does.
    PostMessageW(top_window(), WM_SYSCOMMAND, SC_CLOSE, 0);
    // The message is only posted, so this event comes before the window handles the close.
    emit({{"event", "closing"}});
  } else {
    // The whole command is echoed back, so a test sees what went unrecognised.
    emit({{"event", "unknown_command"}, {"command", command}});
  }
}

}  // namespace stand_in
