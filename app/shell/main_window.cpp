/*
 * Builds the top-level window with the product title, its default and minimum sizes and an icon
 * list decoded from the embedded PNG images, then places the given content widget inside it.
 */
#include "app/shell/main_window.h"

#include "app/app_identity.h"
#include "app/shell/embedded_assets.h"

namespace qv {
namespace {

// An image that cannot be read or decoded is skipped, while a loader that cannot be created ends
// the loop and keeps what was decoded so far. Each pixbuf in the list carries its own reference,
// because the loader's reference goes with the loader.
GList* icon_list() {
  GList* icons = nullptr;
  for (const EmbeddedAsset& image : icon_images()) {
    const auto bytes = asset_bytes(image);
    if (!bytes) continue;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) break;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
        icons = g_list_append(icons, g_object_ref(pixbuf));
      }
    } else {
      // A loader must be closed before it is released, so the failed path closes it too.
      gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
  }
  return icons;
}

}  // namespace

GtkWidget* create_main_window(GtkWidget* content) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(widget);
  gtk_window_set_title(window, kProductName);
  gtk_window_set_role(window, "main");
  gtk_window_set_default_size(window, kWindowWidth, kWindowHeight);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, TRUE);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_NORMAL);

  // GTK holds the window to this minimum even where no window manager runs.
  GdkGeometry hints{};
  hints.min_width = kWindowMinWidth;
  hints.min_height = kWindowMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);

  // With no image decoded the list is null and the window keeps no icon of its own.
  if (GList* icons = icon_list()) {
    gtk_window_set_icon_list(window, icons);
    // gtk_window_set_icon_list keeps its own references, so this list and its references are
    // released here.
    g_list_free_full(icons, g_object_unref);
  }

  gtk_container_add(GTK_CONTAINER(window), content);
  return widget;
}

}  // namespace qv
