#pragma once
#include <expected>
#include <string>

#include "account/app_state.h"

namespace qv {

// Downloads the WireGuard configuration of `profile` for the signed-in user
// and gives it as text.
std::expected<std::string, std::string> fetch_conf(AppState& state, const std::string& profile);

}  // namespace qv
