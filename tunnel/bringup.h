#pragma once
#include <expected>
#include <string>

#include "account/app_state.h"

namespace qv {

// Downloads the profile's WireGuard configuration and gets the tunnel service
// running with it; on success the profile becomes the active one.
std::expected<void, std::string> vpn_up(AppState& state, const std::string& profile);

}  // namespace qv
