#pragma once
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "account/app_state.h"

namespace qv {

// The location a tunnel is brought up for, when the caller knows it.
struct TunnelPlace {
  std::string city;
  std::string kind;
};

// The error of a bring-up that a sign-out (or a new sign-in) overtook.
inline constexpr const char* kSignedOutWhileConnecting = "signed out while connecting; the tunnel was taken down again";

// Downloads the profile's WireGuard configuration and has the tunnel driver
// bring it up; on success the profile becomes the active one and is
// remembered across restarts, on failure the active profile is left as it was.
std::expected<void, std::string> vpn_up(AppState& state, const std::string& profile,
                                        const TunnelPlace& place = {});

// Takes the tunnel down through the driver and forgets the active profile.
// Never fails.
void tunnel_down(AppState& state);

// What is true of our tunnel right now.
struct TunnelStatus {
  // The driver reports our tunnel running or not; nothing when it could not
  // tell (its query failed), and then nothing is forgotten either.
  std::optional<bool> up;
  // Seen down while this machine still held it for the signed-in account
  // (active in this run, or recorded by an earlier one): the service may
  // still keep its exit for us.
  bool lost = false;
  bool kill_switch = false;  // our kill switch holds (also after a drop)
  bool watched = false;      // asking again costs no process: the page may ask often
  std::optional<std::string> profile;  // the profile it belongs to, when it is ours for this session
  std::string city;                    // where it leads, when known
  std::string kind;
  std::int64_t since_ms = 0;           // when it came up; 0 when not known
};

// Asks the driver whether the tunnel runs. A tunnel this program brought up
// for the signed-in account in an earlier run becomes the active profile
// again; an active or recorded tunnel seen gone (removed or stopped behind
// our back) is forgotten, with a log line. A query that fails is no answer:
// it forgets nothing.
TunnelStatus tunnel_status(AppState& state);

}  // namespace qv
