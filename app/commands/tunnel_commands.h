/*
 * Declares the commands that switch the tunnel to a named profile, take it down and report the
 * active profile.
 */
#pragma once
#include <expected>
#include <optional>
#include <string>

#include "account/app_state.h"

namespace qv {

std::expected<void, std::string> vpn_connect(AppState& state, const std::string& name);
void vpn_disconnect(AppState& state);
std::optional<std::string> vpn_active(AppState& state);

}  // namespace qv
