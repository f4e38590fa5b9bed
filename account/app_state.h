#pragma once
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/locked.h"

namespace qv {

// The backend's one piece of shared state, created once per process.
struct AppState {
  Locked<std::string> base;                          // service base URL, no trailing "/"
  Locked<std::string> token;                         // bearer token; empty when signed out
  Locked<std::string> username;                      // who is signed in; empty when signed out
  Locked<std::optional<std::string>> active_profile;  // profile whose tunnel we brought up
  // Bring-ups and teardowns in flight: while one runs, a tunnel that is
  // missing is ours coming or going, not one that dropped.
  std::atomic<int> tunnel_work{0};
  // Counts sign-ins and sign-outs, so work that outlives the session it began
  // in (a tunnel coming up during a sign-out) can tell.
  std::atomic<std::uint64_t> session_changes{0};
};

}  // namespace qv
