// Loaded into the program with LD_PRELOAD by the tray tests: the indicator
// library's first request for the session bus is answered a second late, as
// happens now and then on a loaded machine, so the tray host's name turns up
// before the library has its bus. Everything else gets the bus as usual.
#include <dlfcn.h>
#include <gio/gio.h>

namespace {

struct Late {
  GAsyncReadyCallback callback;
  gpointer data;
  GObject* source = nullptr;
  GAsyncResult* result = nullptr;
};

gboolean answer_now(gpointer p) {
  auto* late = static_cast<Late*>(p);
  late->callback(late->source, late->result, late->data);
  g_object_unref(late->result);
  delete late;
  return G_SOURCE_REMOVE;
}

void answer_later(GObject* source, GAsyncResult* result, gpointer p) {
  auto* late = static_cast<Late*>(p);
  late->source = source;
  late->result = G_ASYNC_RESULT(g_object_ref(result));
  g_timeout_add(1000, answer_now, late);
}

bool called_from_indicator_library(void* caller) {
  Dl_info info{};
  return dladdr(caller, &info) != 0 && info.dli_fname != nullptr &&
         g_strrstr(info.dli_fname, "appindicator") != nullptr;
}

}  // namespace

extern "C" void g_bus_get(GBusType type, GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
  using Real = void (*)(GBusType, GCancellable*, GAsyncReadyCallback, gpointer);
  static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "g_bus_get"));
  static bool delayed_once = false;  // GTK main thread only, like the library
  if (!delayed_once && called_from_indicator_library(__builtin_return_address(0))) {
    delayed_once = true;
    real(type, cancellable, answer_later, new Late{callback, data});
    return;
  }
  real(type, cancellable, callback, data);
}
