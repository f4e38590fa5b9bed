#pragma once
#include <gtk/gtk.h>

#include <functional>

namespace qv {

enum class QuitChoice { DisconnectAndQuit, QuitStayConnected, Cancel };

// Asks "Disconnect before quitting?" in a native dialog titled "Quarvelin VPN",
// dark like the page, with the buttons "Disconnect and quit", "Quit and stay
// connected" and "Cancel" (closing the dialog or Escape is Cancel). Returns at
// once with the dialog (gone once answered); `answered` is called on the main
// thread with the choice. `parent` is the main window, or null when it is
// hidden.
GtkWindow* ask_disconnect_before_quitting(GtkWindow* parent, std::function<void(QuitChoice)> answered);

}  // namespace qv
