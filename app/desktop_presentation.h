#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/desktop_status.h"

namespace qv {

// What the desktop around the window says about a reported status: the tray
// icon's look, its tooltip and menu, and the notices. Platform-free, so every
// shell shows the same thing; a shell only turns it into OS calls.

// The three pictures of the tray icon. Disconnecting looks like connecting:
// the tunnel is on its way.
enum class TrayIconLook { Unprotected, Connecting, Protected };

// The tray menu's entries, in the order they are shown. A separator stands
// between Disconnect and Show window.
enum class TrayCommand { Connect, Disconnect, ShowWindow, Quit };

struct TrayMenuItem {
  TrayCommand command;
  std::string label;  // plain text on one line, already cut to length
  bool enabled = false;
};

struct TrayLook {
  TrayIconLook icon = TrayIconLook::Unprotected;
  std::string icon_description;  // read out by screen readers
  std::string tooltip;           // what hosts show when the pointer rests on the icon
  std::vector<TrayMenuItem> menu;
};

TrayLook tray_look_for(const DesktopStatus& status);

// Whether a menu entry may act now. A host may deliver a click on an entry
// it shows disabled: this decides, not the host.
bool tray_command_allowed(const DesktopStatus& status, TrayCommand command);

// The tunnel is up or on its way as the page shows it: closing the window
// hides it in the tray instead of quitting, and quitting asks first.
bool tunnel_shown_up(const DesktopStatus& status);

// A location's name as a menu entry, tooltip or notice carries it: control
// characters and line breaks become blanks, runs of blanks one blank, and a
// name longer than kShownNameMaxChars characters is cut with an ellipsis.
// Text that is not UTF-8 has its bad bytes replaced.
inline constexpr std::size_t kShownNameMaxChars = 48;
std::string shown_name(std::string_view name);

// A menu label with every access-key marker doubled, for menus that read a
// marker as "underline the next letter" ('_' over D-Bus menus, '&' on
// Windows), so the label shows as it is written.
std::string escape_access_keys(std::string_view label, char marker);

// A notice for the desktop's notification server. Both texts are plain:
// a server that reads markup needs the body escaped by the shell.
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

}  // namespace qv
