#pragma once
#include <optional>
#include <string>

#include "app/desktop_status.h"

namespace qv {

struct Notice {
  std::string summary;
  std::string body;
  bool urgent = false;  // the user is unprotected without having asked for it
};

// What the page has shown so far, as far as notices care.
struct NoticeTracker {
  ConnectionShown shown = ConnectionShown::Unprotected;
  bool protected_shown = false;  // Protected was shown and has not ended yet
  std::string location;          // where that protection goes through
};

// The notice a newly reported status calls for, if any, and the tracker moved
// on to it. Only changes are told, never the same state twice:
//   Protected after anything else (or through another location):
//       "Connected" / "Protected via <location>"
//   the tunnel went down behind the program's back (`dropped`) while it was
//   up or on its way: "Tunnel down" / "The tunnel went down outside ..."
//   Unprotected after Protected, the user's own disconnect: "Disconnected"
// A connection attempt that ends without ever being protected says nothing:
// the page shows why.
std::optional<Notice> notice_for(NoticeTracker& tracker, const DesktopStatus& now);

// Told once per run, the first time closing the window leaves the program
// running in the tray.
Notice still_running_notice();

// Shows a notice through the desktop's notification server, as "Quarvelin VPN"
// with `icon` (a file path or an icon theme name). The server is talked to on
// a thread of the notices' own, so a slow or missing server never holds the
// window; without one nothing is shown and a line is logged once. Main thread.
void post_desktop_notice(const Notice& notice, const std::string& icon);

}  // namespace qv
