/*
 * Declares the commands that list locations, providers and profiles, create, delete and check a
 * profile, connect to a location and disconnect from the server; delete and disconnect give no
 * value on success.
 */
#pragma once
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "account/app_state.h"

namespace qv {

using Json = nlohmann::json;

std::expected<Json, std::string> api_locations(AppState& state);
std::expected<Json, std::string> api_providers(AppState& state);
std::expected<Json, std::string> api_profiles(AppState& state);
std::expected<Json, std::string> api_create_profile(AppState& state, const std::string& name,
                                                    const std::string& session);
std::expected<void, std::string> api_delete_profile(AppState& state, const std::string& name);
std::expected<Json, std::string> api_profile_status(AppState& state, const std::string& name);
// kind may be absent; only "res" or "dc" reaches the service.
std::expected<Json, std::string> api_connect(AppState& state, const std::string& city,
                                             const std::optional<std::string>& kind);
std::expected<void, std::string> api_disconnect_server(AppState& state);

}  // namespace qv
