#pragma once
#include <expected>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace qv {

// What the page shows about the connection, as the desktop around the window
// (tray icon, notifications, the close and quit behaviour) needs to know it.
// The page reports it through the `ui_status` command whenever it changes.
enum class ConnectionShown { Unprotected, Connecting, Protected, Disconnecting };

struct DesktopStatus {
  ConnectionShown state = ConnectionShown::Unprotected;
  std::string location;  // label of the connected location; empty when none
  std::string target;    // label of the location Connect would use; empty when none
  bool signed_in = false;
  bool dropped = false;  // this change is a tunnel that went down behind our back
};

// Reads the `ui_status` arguments: `state` ("unprotected", "connecting",
// "protected", "disconnecting"), optional texts `location` and `target`,
// optional booleans `signedIn` and `dropped`. Errors name the bad key.
std::expected<DesktopStatus, std::string> read_desktop_status(const nlohmann::json& args);

// Whoever shows the status (the window shell) registers here; without one
// (the bridge, tests) a report is only remembered. The sink is called on the
// command's worker thread and must hop to its own thread itself.
using DesktopStatusSink = std::function<void(const DesktopStatus&)>;
void set_desktop_status_sink(DesktopStatusSink sink);
void report_desktop_status(const DesktopStatus& status);
DesktopStatus last_desktop_status();

const char* connection_shown_name(ConnectionShown s);

}  // namespace qv
