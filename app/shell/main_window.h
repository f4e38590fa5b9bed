#pragma once
#include <gtk/gtk.h>

namespace qv {

// The one window: the product's title and icon, 960 x 620 inner size at start,
// never smaller than 860 x 600, resizable and maximizable, with the system's
// title bar and frame. Placement is left to the window manager.
GtkWidget* create_main_window(GtkWidget* content);

}  // namespace qv
