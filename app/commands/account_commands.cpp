/*
 * Carries out the account commands against the service over HTTP: password sign-in, restoring a
 * saved sign-in, sign-out, and reading or changing the user's profile data and avatar. A
 * successful login or restore goes through sign_in, which writes base, user name and token into
 * the shared AppState, clears the active profile and bumps session_changes. Logout bumps that
 * counter first, then takes the tunnel down and clears the credentials and the saved session. The
 * profile calls go through send_authed with a method and path, and each reply body passes through
 * json_or_error.
 */
#include "app/commands/account_commands.h"

#include "account/http_client.h"
#include "account/http_status.h"
#include "account/session_file.h"
#include "app/commands/tunnel_control.h"

namespace qv {
namespace {

// Any 2xx status counts: 204 passes, 301 and 404 do not.
bool is_success(int status) { return status >= 200 && status <= 299; }

// Accepts the data when it starts with either of two fixed byte signatures, one 8 bytes long and
// one 3 bytes long. The size checks keep std::equal from reading past the end of shorter data.
bool picture_signature_ok(const std::vector<std::uint8_t>& d) {
  static constexpr std::uint8_t kPng[] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  static constexpr std::uint8_t kJpeg[] = {0xFF, 0xD8, 0xFF};
  if (d.size() >= 8 && std::equal(std::begin(kPng), std::end(kPng), d.begin())) return true;
  return d.size() >= 3 && std::equal(std::begin(kJpeg), std::end(kJpeg), d.begin());
}

// Sets the whole sign-in together. The session_changes bump lets a connect or tunnel bring-up that
// began under the earlier session notice the change and stop.
void sign_in(AppState& state, const std::string& base, const std::string& username, const std::string& token) {
  state.base.set(base);
  state.username.set(username);
  state.token.set(token);
  state.active_profile.set(std::nullopt);
  state.session_changes.fetch_add(1);
}

}  // namespace

std::expected<std::string, std::string> api_login(AppState& state, const std::string& api_base,
                                                  const std::string& username, const std::string& password) {
  // Trailing slashes are dropped before "/api/login" is appended: a base ending in "//" loses
  // both, and the stored base carries no trailing slash.
  std::string base = api_base;
  while (!base.empty() && base.back() == '/') base.pop_back();

  HttpRequest req;
  req.method = "POST";
  req.url = base + "/api/login";
  req.headers.push_back({"Content-Type", "application/json"});
  req.body = json_body(Json{{"password", password}, {"username", username}});
  req.read_body = ReadBody::OnSuccess;  // a refusal is judged by its status alone
  auto resp = http_send(make_client(), req);
  if (!resp) return std::unexpected("cannot reach api: " + resp.error());
  // Any non-2xx answer is reported as bad credentials, whatever its real cause.
  if (!is_success(resp->status)) return std::unexpected(std::string("invalid username or password"));
  auto value = json_or_error(std::move(*resp));
  if (!value) return std::unexpected(value.error());

  std::string token;
  if (value->is_object()) {
    if (auto it = value->find("token"); it != value->end() && it->is_string()) token = it->get<std::string>();
  }
  // A 2xx reply without a non-empty string token counts as failure, and nothing is stored.
  if (token.empty()) return std::unexpected(std::string("bad login response"));

  sign_in(state, base, username, token);
  save_session(base, username, token);
  // Returns the user name as the caller gave it, not one taken from the reply.
  return username;
}

std::expected<std::string, std::string> api_restore(AppState& state) {
  auto saved = load_session();
  if (!saved) return std::unexpected(std::string("no saved session"));

  HttpRequest req;
  req.url = saved->base + "/api/me";
  req.headers.push_back({"Authorization", "Bearer " + saved->token});
  req.read_body = ReadBody::Never;  // the status alone says whether the token is good
  auto resp = http_send(make_client(), req);
  if (!resp) return std::unexpected(resp.error());  // unreachable: keep the file, try next start
  if (resp->status == 401 || resp->status == 403) {
    // The service no longer knows the token: that sign-in is over for good.
    clear_session();
    return std::unexpected(std::string("no saved session"));
  }
  if (!is_success(resp->status)) {
    // A passing fault (a 502 while the service restarts) must not cost the
    // user the sign-in: keep the file for the next start.
    return std::unexpected("could not check the saved sign-in: the service answered " + status_text(resp->status));
  }
  // Only a 2xx answer brings the saved sign-in back into memory. The file itself is not rewritten.
  sign_in(state, saved->base, saved->username, saved->token);
  return saved->username;
}

void api_logout(AppState& state) {
  state.session_changes.fetch_add(1);  // before the teardown: a bring-up finishing now must see it
  // tunnel_down takes the same lock as a bring-up, so the credentials are cleared only after any
  // tunnel work in flight is finished and the tunnel is down.
  tunnel_down(state);
  state.token.set(std::string());
  state.username.set(std::string());
  clear_session();
}

std::expected<Json, std::string> api_me(AppState& state) {
  auto resp = send_authed(state, "GET", "/api/me", std::nullopt);
  if (!resp) return std::unexpected(resp.error());
  return json_or_error(std::move(*resp));
}

std::expected<Json, std::string> api_set_name(AppState& state, const std::string& display_name) {
  auto resp = send_authed(state, "PUT", "/api/me", Json{{"display_name", display_name}});
  if (!resp) return std::unexpected(resp.error());
  return json_or_error(std::move(*resp));
}

std::expected<Json, std::string> api_set_avatar(AppState& state, const std::string& avatar) {
  auto resp = send_authed(state, "PUT", "/api/me", Json{{"avatar", avatar}});
  if (!resp) return std::unexpected(resp.error());
  return json_or_error(std::move(*resp));
}

std::expected<Json, std::string> api_upload_avatar(AppState& state, const std::vector<std::uint8_t>& data) {
  // Empty data, or data larger than kMaxAvatarBytes (524288 bytes), is refused before any request
  // is made.
  if (data.empty() || data.size() > kMaxAvatarBytes) {
    return std::unexpected(std::string("image must be 1 byte \u2013 512 KB"));
  }
  if (!picture_signature_ok(data)) return std::unexpected(std::string("not a png or jpeg"));
  const std::string base = state.base.get();
  const std::string token = state.token.get();
  // send_authed takes a JSON body, so raw bytes need a hand-built request. Without a stored base
  // or token the call fails here, without contacting the service.
  if (base.empty() || token.empty()) return std::unexpected(std::string("not logged in"));

  HttpRequest req;
  req.method = "POST";
  req.url = base + "/api/avatar";
  req.headers.push_back({"Content-Type", "application/octet-stream"});
  req.headers.push_back({"Authorization", "Bearer " + token});
  // The bytes are copied into the string body unchanged.
  req.body = std::string(data.begin(), data.end());
  auto resp = http_send(make_client(), req);
  if (!resp) return std::unexpected(resp.error());
  return json_or_error(std::move(*resp));
}

std::expected<Json, std::string> api_delete_avatar(AppState& state) {
  auto resp = send_authed(state, "DELETE", "/api/avatar", std::nullopt);
  if (!resp) return std::unexpected(resp.error());
  return json_or_error(std::move(*resp));
}

}  // namespace qv
