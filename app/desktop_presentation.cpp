/*
 * Turns a reported DesktopStatus into what the desktop shows: the tray icon's picture, its
 * description and tooltip, the menu entries with whether each may act, and the notices. shown_name
 * cleans every location name before it appears in any of these. notice_for compares the new status
 * with a NoticeTracker the caller keeps and then moves that tracker on. The caller must pass every
 * report, in order, to the same tracker.
 */
#include "app/desktop_presentation.h"

#include <utility>

#include "app/app_identity.h"
#include "platform/unicode_space.h"
#include "platform/utf8.h"

namespace qv {
namespace {

// This is one character, three bytes in UTF-8, so it counts as a single character toward the
// length cap.
constexpr std::string_view kEllipsis = "\u2026";

// Unprotected, and any value outside the enum, falls through to the final return.
const char* state_word(ConnectionShown state) {
  switch (state) {
    case ConnectionShown::Protected:
      return "Protected";
    case ConnectionShown::Connecting:
      return "Connecting";
    case ConnectionShown::Disconnecting:
      return "Disconnecting";
    case ConnectionShown::Unprotected:
      break;
  }
  return "Unprotected";
}

TrayIconLook icon_look(ConnectionShown state) {
  switch (state) {
    case ConnectionShown::Protected:
      return TrayIconLook::Protected;
    case ConnectionShown::Connecting:
    case ConnectionShown::Disconnecting:
      return TrayIconLook::Connecting;
    case ConnectionShown::Unprotected:
      break;
  }
  return TrayIconLook::Unprotected;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::string shown_name(std::string_view name) {
  // Bad bytes are replaced first, so 0xC2 below is always a lead byte followed by a continuation
  // byte of at least 0x80.
  std::string text = utf8_lossy(name);
  // C0 controls and DEL are one byte each in UTF-8 and never part of a longer
  // sequence; C1 controls (U+0080..U+009F) are two bytes, C2 80..C2 9F.
  std::string blanked;
  blanked.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_control(c)) {
      blanked += ' ';
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
      blanked += ' ';
      ++i;
    } else {
      blanked += text[i];
    }
  }
  std::string folded = fold_unicode_space(blanked);
  std::string cut = utf8_prefix(folded, kShownNameMaxChars);
  // When nothing was cut, the name is returned whole. Otherwise it is cut to 47 characters and the
  // ellipsis is added, so a 50-character name comes out as 48 characters.
  if (cut.size() == folded.size()) return folded;
  return utf8_prefix(folded, kShownNameMaxChars - 1) + std::string(kEllipsis);
}

// For example, "R&D" with '&' becomes "R&&D".
std::string escape_access_keys(std::string_view label, char marker) {
  std::string out;
  out.reserve(label.size());
  for (char c : label) {
    out += c;
    if (c == marker) out += c;
  }
  return out;
}

bool tunnel_shown_up(const DesktopStatus& status) {
  return status.state == ConnectionShown::Protected || status.state == ConnectionShown::Connecting;
}

bool tray_command_allowed(const DesktopStatus& status, TrayCommand command) {
  switch (command) {
    case TrayCommand::Connect:
      // Connect needs a signed-in user and a fully Unprotected state, and Disconnect needs
      // Protected. Neither is allowed while connecting or disconnecting.
      return status.signed_in && status.state == ConnectionShown::Unprotected;
    case TrayCommand::Disconnect:
      return status.state == ConnectionShown::Protected;
    case TrayCommand::ShowWindow:
    case TrayCommand::Quit:
      break;
  }
  return true;
}

TrayLook tray_look_for(const DesktopStatus& status) {
  TrayLook look;
  look.icon = icon_look(status.state);
  look.icon_description = state_word(status.state);
  look.tooltip = std::string(kProductName) + ": " + state_word(status.state);
  const std::string location = shown_name(status.location);
  // The location is checked after cleaning, so a name made only of control characters adds
  // nothing.
  if (status.state == ConnectionShown::Protected && !location.empty()) look.tooltip += " via " + location;

  const std::string target = shown_name(status.target);
  const std::string connect_label = target.empty() ? "Connect" : "Connect to " + target;
  const std::pair<TrayCommand, std::string> entries[] = {{TrayCommand::Connect, connect_label},
                                                         {TrayCommand::Disconnect, "Disconnect"},
                                                         {TrayCommand::ShowWindow, "Show window"},
                                                         {TrayCommand::Quit, "Quit"}};
  for (const auto& [command, label] : entries) {
    // The entries keep the array's order, and each is enabled by the same rule that later judges a
    // click on it.
    look.menu.push_back({command, label, tray_command_allowed(status, command)});
  }
  return look;
}

std::optional<Notice> notice_for(NoticeTracker& tracker, const DesktopStatus& now) {
  std::optional<Notice> notice;
  // This is taken from the tracker before it changes: Protected was shown, or the last state shown
  // was not Unprotected.
  const bool was_up = tracker.protected_shown || tracker.shown != ConnectionShown::Unprotected;
  const std::string location = shown_name(now.location);
  if (now.state == ConnectionShown::Protected) {
    // Comparing cleaned names means a new location while still protected gives a fresh
    // "Connected".
    if (!tracker.protected_shown || tracker.location != location) {
      notice = Notice{"Connected",
                      location.empty() ? "Your traffic is protected by Quarvelin VPN." : "Protected via " + location};
    }
    tracker.protected_shown = true;
    tracker.location = location;
  } else if (now.dropped && was_up) {
    notice = Notice{"Tunnel down", "The tunnel went down outside Quarvelin VPN. You are not protected.", true};
    tracker.protected_shown = false;
  } else if (now.state == ConnectionShown::Unprotected) {
    if (tracker.protected_shown) {
      notice = Notice{"Disconnected", "Your traffic is no longer protected by Quarvelin VPN."};
    }
    tracker.protected_shown = false;
  }
  // The state is recorded on every call, including Connecting and Disconnecting, which give no
  // notice themselves.
  tracker.shown = now.state;
  return notice;
}

Notice still_running_notice() {
  return Notice{"Quarvelin VPN is still running", "The tunnel stays up. Use the tray icon to disconnect or quit."};
}

}  // namespace qv
