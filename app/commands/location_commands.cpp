/*
 * Carries out the location and profile commands as authenticated JSON requests to the service.
 * Connecting asks the service for a profile and then brings the local tunnel up for it.
 * api_connect reads session_changes before its request and checks it again before and after
 * vpn_up, so a sign-out during the connect yields kSignedOutWhileConnecting. Deleting the active
 * profile, or disconnecting from the server, takes the local tunnel down before the request.
 */
#include "app/commands/location_commands.h"

#include "account/http_client.h"
#include "account/http_status.h"
#include "account/url_path.h"
#include "app/commands/tunnel_control.h"
#include "platform/log.h"
#include "platform/unicode_space.h"

namespace qv {
namespace {

// Every request in this file goes through send_authed and json_or_error, and their errors pass on
// unchanged.
std::expected<Json, std::string> request_json(AppState& state, std::string_view method, const std::string& path,
                                              std::optional<Json> body) {
  auto resp = send_authed(state, method, path, std::move(body));
  if (!resp) return std::unexpected(resp.error());
  return json_or_error(std::move(*resp));
}

// Profile names go into the path as one encoded segment, so a name holding
// "/", "?" or ".." still addresses that profile and no other endpoint.
std::string profile_path(const std::string& name) { return "/api/profiles/" + path_segment(name); }

}  // namespace

std::expected<Json, std::string> api_locations(AppState& state) {
  return request_json(state, "GET", "/api/locations", std::nullopt);
}

std::expected<Json, std::string> api_providers(AppState& state) {
  return request_json(state, "GET", "/api/providers", std::nullopt);
}

std::expected<Json, std::string> api_profiles(AppState& state) {
  return request_json(state, "GET", "/api/profiles", std::nullopt);
}

std::expected<Json, std::string> api_create_profile(AppState& state, const std::string& name,
                                                    const std::string& session) {
  Json body = Json::object();
  // A name or session that trims to nothing is left out of the body instead of being sent empty.
  // Otherwise the trimmed text is sent.
  if (auto n = trim_unicode_space(name); !n.empty()) body["name"] = std::string(n);
  if (auto s = trim_unicode_space(session); !s.empty()) body["session"] = std::string(s);
  return request_json(state, "POST", "/api/profiles", std::move(body));
}

std::expected<void, std::string> api_delete_profile(AppState& state, const std::string& name) {
  // When the name matches the active profile byte for byte, the tunnel goes down before the delete
  // request, even if that request then fails.
  if (state.active_profile.get() == name) tunnel_down(state);
  auto value = request_json(state, "DELETE", profile_path(name), std::nullopt);
  if (!value) return std::unexpected(value.error());
  return {};
}

std::expected<Json, std::string> api_profile_status(AppState& state, const std::string& name) {
  return request_json(state, "GET", profile_path(name) + "/status", std::nullopt);
}

std::expected<Json, std::string> api_connect(AppState& state, const std::string& city,
                                             const std::optional<std::string>& kind) {
  // Snapshot of the sign-in generation, compared after the request and after vpn_up.
  const std::uint64_t session = state.session_changes.load();
  Json body = Json::object();
  // Only the blank test trims: a non-blank city is sent as given.
  if (!trim_unicode_space(city).empty()) body["city"] = city;
  // Any kind other than "res" or "dc" is left out of the body. When kind is absent, the tunnel
  // record gets "res".
  if (kind && (*kind == "res" || *kind == "dc")) body["kind"] = *kind;

  log_line("api_connect: POST /api/connect");
  auto resp = send_authed(state, "POST", "/api/connect", std::move(body));
  if (!resp) return std::unexpected(resp.error());
  log_line("api_connect: server replied " + status_text(resp->status));
  auto answer = json_or_error(std::move(*resp));
  if (!answer) return std::unexpected(answer.error());

  std::string profile;
  if (answer->is_object()) {
    if (auto it = answer->find("profile"); it != answer->end() && it->is_string()) profile = it->get<std::string>();
  }
  log_line("api_connect: profile=" + (profile.empty() ? std::string("(none)") : profile));
  // A reply without a string profile is returned as success, and the tunnel is not touched.
  if (profile.empty()) return answer;

  if (state.session_changes.load() != session) {
    log_line("api_connect: signed out meanwhile; not bringing the tunnel up");
    return std::unexpected(std::string(kSignedOutWhileConnecting));
  }
  log_line("api_connect: bringing local tunnel up");
  // vpn_up checks the counter again under its own lock before and after the bring-up.
  if (auto up = vpn_up(state, profile, {city, kind.value_or("res")}); !up) return std::unexpected(up.error());
  if (state.session_changes.load() != session) {
    // The sign-out came after the tunnel was up and took it down itself: this
    // connect did not leave the user connected.
    log_line("api_connect: signed out meanwhile");
    return std::unexpected(std::string(kSignedOutWhileConnecting));
  }
  log_line("api_connect: local tunnel up");
  return answer;
}

std::expected<void, std::string> api_disconnect_server(AppState& state) {
  // The local tunnel goes down first, so it is down even when the service call then fails.
  tunnel_down(state);
  auto value = request_json(state, "POST", "/api/disconnect", Json::object());
  if (!value) return std::unexpected(value.error());
  return {};
}

}  // namespace qv
