#pragma once
#include <windows.h>

namespace qv {

enum class QuitChoice { DisconnectAndQuit, QuitStayConnected, Cancel };

// Asks "Disconnect before quitting?" in a task dialog over `parent` (null
// when the window is hidden) and gives the answer; closing the dialog is
// Cancel. Returns once answered; the thread's messages go on meanwhile.
QuitChoice ask_disconnect_before_quitting(HWND parent);

}  // namespace qv
