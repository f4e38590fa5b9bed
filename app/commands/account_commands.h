/*
 * Declares the account commands that sign in, restore and end a sign-in and read or change the
 * user's profile and avatar, each acting on the shared AppState.
 */
#pragma once
#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "account/app_state.h"

namespace qv {

using Json = nlohmann::json;

// Largest avatar picture accepted, the page's limit too.
inline constexpr size_t kMaxAvatarBytes = 512 * 1024;

std::expected<std::string, std::string> api_login(AppState& state, const std::string& api_base,
                                                  const std::string& username, const std::string& password);
// The error "no saved session" means there is no sign-in to use. Other errors leave the saved file
// in place for the next start.
std::expected<std::string, std::string> api_restore(AppState& state);
void api_logout(AppState& state);
std::expected<Json, std::string> api_me(AppState& state);
std::expected<Json, std::string> api_set_name(AppState& state, const std::string& display_name);
std::expected<Json, std::string> api_set_avatar(AppState& state, const std::string& avatar);
std::expected<Json, std::string> api_upload_avatar(AppState& state, const std::vector<std::uint8_t>& data);
std::expected<Json, std::string> api_delete_avatar(AppState& state);

}  // namespace qv
