#pragma once
// COM objects of the stand-in, written against the C form of WebView2.h's
// interfaces (CINTERFACE): an object is a struct whose first member points to
// a table of the interface's methods. Methods the shell is not expected to
// call answer E_NOTIMPL and report themselves, so a test sees the call.
#ifndef CINTERFACE
#define CINTERFACE
#endif
#include <windows.h>

#include <typeinfo>
#include <utility>

#include "channel.h"
#include "webview2_mingw.h"

namespace stand_in {

template <class Vtbl, size_t Slot>
HRESULT STDMETHODCALLTYPE unexpected_call() {
  emit({{"event", "unexpected_call"}, {"table", typeid(Vtbl).name()}, {"slot", Slot}});
  return E_NOTIMPL;
}

template <class Vtbl, size_t... Slots>
void fill_unexpected(Vtbl& table, std::index_sequence<Slots...>) {
  void** slots = reinterpret_cast<void**>(&table);
  ((slots[Slots] = reinterpret_cast<void*>(&unexpected_call<Vtbl, Slots>)), ...);
}

// The object's own data follows `lpVtbl`; `Self::answers(iid)` names the
// interfaces it has beside IUnknown.
template <class Vtbl>
struct Object {
  Vtbl* lpVtbl;
  LONG refs = 1;
};

template <class Self, class Interface>
HRESULT STDMETHODCALLTYPE query(Interface* self, REFIID iid, void** out) {
  if (!out) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || Self::answers(iid)) {
    ++reinterpret_cast<Self*>(self)->refs;
    *out = self;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

template <class Self, class Interface>
ULONG STDMETHODCALLTYPE add_ref(Interface* self) {
  return ++reinterpret_cast<Self*>(self)->refs;
}

template <class Self, class Interface>
ULONG STDMETHODCALLTYPE release(Interface* self) {
  auto* object = reinterpret_cast<Self*>(self);
  const LONG left = --object->refs;
  if (left == 0) delete object;
  return left;
}

// A method table with every slot reporting an unexpected call but the three
// of IUnknown; the caller sets the methods it implements.
template <class Self, class Interface, class Vtbl>
Vtbl base_table() {
  Vtbl table{};
  fill_unexpected(table, std::make_index_sequence<sizeof(Vtbl) / sizeof(void*)>());
  table.QueryInterface = &query<Self, Interface>;
  table.AddRef = &add_ref<Self, Interface>;
  table.Release = &release<Self, Interface>;
  return table;
}

// A property kept in a field of the object, read and written as it is.
template <class Self, class Interface, class T, T Self::*Field>
HRESULT STDMETHODCALLTYPE get_field(Interface* self, T* value) {
  *value = reinterpret_cast<Self*>(self)->*Field;
  return S_OK;
}

template <class Self, class Interface, class T, T Self::*Field>
HRESULT STDMETHODCALLTYPE put_field(Interface* self, T value) {
  reinterpret_cast<Self*>(self)->*Field = value;
  return S_OK;
}

}  // namespace stand_in
