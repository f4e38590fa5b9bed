#pragma once
#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account/app_state.h"
#include "account/http_transport.h"

namespace qv {

using Json = nlohmann::json;

// How one request's client is set up. A client lives for one request only:
// no connection pool, no cookies, nothing survives into the next command.
struct ClientSettings {
  std::chrono::milliseconds timeout{120'000};  // from connecting to the last body byte
  bool use_proxy = true;                       // false: no proxy at all, environment included
};

// Answers are read whole into memory; this bound keeps a misbehaving peer
// from exhausting it. Every legitimate answer is far smaller.
inline constexpr size_t kMaxAnswerBytes = 64u << 20;

struct HttpRequest {
  std::string method = "GET";  // GET, POST, PUT or DELETE
  std::string url;
  std::vector<Header> headers;
  std::optional<std::string> body;  // none: no body at all
  ReadBody read_body = ReadBody::Always;
  size_t max_body = kMaxAnswerBytes;  // a larger body is a body error
};

struct HttpResponse {
  int status = 0;
  std::vector<Header> headers;  // of the final response, names as sent
  std::string body;
  // Set when the head arrived but the body could not be received whole.
  std::optional<std::string> body_error;

  // Case-insensitive lookup of the first header with that name.
  std::optional<std::string> header(std::string_view name) const;
};

// The service client: total timeout of 120 s, proxies from the environment.
ClientSettings make_client();

// Test driver only: a server that never answers should not hold a test for two minutes.
void set_service_timeout(std::chrono::milliseconds timeout);

// Test driver only: trust this certificate authority (a PEM file) instead of
// the system's, so tests can serve TLS with certificates of their own. WinHTTP
// trusts the system's store alone: on Windows every request fails with
// "builder error: a trusted CA file is not supported by WinHTTP" while one is set.
void set_trusted_ca_file(std::string path);

// Sends one request and waits for the whole answer. An error is the client's
// description of a failure before the response head ("builder error…",
// "error sending request for url (URL)").
std::expected<HttpResponse, std::string> http_send(const ClientSettings& client, const HttpRequest& request);

// Compact JSON with object keys in byte order, as every body we build is sent.
std::string json_body(const Json& value);

// "PUT", "DELETE" and "POST" by exact match; anything else is GET.
std::string method_for(std::string_view name);

// The authenticated service request: copies base and token, refuses with
// "not logged in" when either is empty, joins base and path as they are.
std::expected<HttpResponse, std::string> send_authed(AppState& state, std::string_view method,
                                                     std::string_view path, std::optional<Json> body);

// Reads a service answer: the JSON value on success, the service's "error"
// string or "api error" on a failure status, the client's text when the body
// is not JSON.
std::expected<Json, std::string> json_or_error(HttpResponse response);

// The texts the client gives for failures after the head arrived.
inline constexpr const char* kDecodeError = "error decoding response body";
inline constexpr const char* kBodyError = "request or response body error";

}  // namespace qv
