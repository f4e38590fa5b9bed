#include "account/fetch_conf.h"

#include "account/http_client.h"
#include "account/http_status.h"
#include "account/url_path.h"
#include "platform/log.h"
#include "account/content_type_charset.h"
#include "account/text_decoding.h"

namespace qv {
namespace {

// A configuration is an interface and a few peers: a few hundred bytes.
constexpr size_t kMaxConfBytes = 1024 * 1024;

}  // namespace

std::expected<std::string, std::string> fetch_conf(AppState& state, const std::string& profile) {
  const std::string base = state.base.get();
  const std::string token = state.token.get();
  log_line("fetch_conf: GET wireguard conf for " + profile);

  HttpRequest request;
  request.method = "GET";
  // The name is one path segment: a "/" or "?" in it must not reach another endpoint.
  request.url = base + "/api/my/devices/" + path_segment(profile) + "/wireguard";
  request.headers.push_back({"Authorization", "Bearer " + token});
  request.read_body = ReadBody::OnSuccess;  // a refusal's body is never looked at
  request.max_body = kMaxConfBytes;

  auto response = http_send(make_client(), request);
  if (!response) return std::unexpected(response.error());
  log_line("fetch_conf: status " + status_text(response->status));
  if (response->status < 200 || response->status > 299) {
    return std::unexpected(std::string("could not fetch wireguard config"));
  }
  if (response->body_error) return std::unexpected(*response->body_error);

  std::optional<std::string> charset;
  if (auto content_type = response->header("Content-Type")) charset = content_type_charset(*content_type);
  return decode_text(response->body, charset);
}

}  // namespace qv
