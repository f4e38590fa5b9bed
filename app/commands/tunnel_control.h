#pragma once
#include <expected>
#include <string>

#include "account/app_state.h"

namespace qv {

// Downloads the profile's WireGuard configuration and has the tunnel driver
// bring it up; on success the profile becomes the active one, on failure the
// active profile is left as it was.
std::expected<void, std::string> vpn_up(AppState& state, const std::string& profile);

// Takes the tunnel down through the driver and forgets the active profile.
// Never fails.
void tunnel_down(AppState& state);

}  // namespace qv
