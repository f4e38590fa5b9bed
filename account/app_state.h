#pragma once
#include <optional>
#include <string>

#include "platform/locked.h"

namespace qv {

// The backend's one piece of shared state, created once per process.
struct AppState {
  Locked<std::string> base;                          // service base URL, no trailing "/"
  Locked<std::string> token;                         // bearer token; empty when signed out
  Locked<std::optional<std::string>> active_profile;  // profile whose tunnel we brought up
};

}  // namespace qv
