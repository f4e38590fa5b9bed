/*
 * Turns an HttpRequest into a checked TransportRequest, hands it to the platform transport and
 * maps its outcome to the error texts callers show: failures before a head become builder or
 * sending errors, a cut or oversized body becomes a body error on an otherwise returned response.
 * send_authed builds service requests from the signed-in base and token, and json_or_error reads
 * their answers. The service timeout and a test CA file live in process-wide state read at each
 * request.
 */
#include "account/http_client.h"

#include <algorithm>
#include <atomic>
#include <cctype>

#include "account/ascii_case.h"
#include "account/http_transport.h"
#include "account/request_checks.h"
#include "platform/bounded_json.h"
#include "platform/locked.h"

namespace qv {
namespace {

// Kept as an atomic count of milliseconds; make_client reads it fresh for each request, 120 s
// until changed.
std::atomic<long long> g_service_timeout_ms{120'000};
Locked<std::string> g_trusted_ca_file;

}  // namespace

std::optional<std::string> first_header(const std::vector<Header>& headers, std::string_view name) {
  for (const auto& h : headers) {
    if (ascii_iequals(h.name, name)) return h.value;
  }
  return std::nullopt;
}

std::optional<std::string> HttpResponse::header(std::string_view name) const { return first_header(headers, name); }

ClientSettings make_client() {
  return ClientSettings{std::chrono::milliseconds(g_service_timeout_ms.load()), true};
}

void set_service_timeout(std::chrono::milliseconds timeout) { g_service_timeout_ms.store(timeout.count()); }

void set_trusted_ca_file(std::string path) { g_trusted_ca_file.set(std::move(path)); }

std::string json_body(const Json& value) {
  // Compact output at indent -1, and invalid UTF-8 in strings replaced by U+FFFD instead of
  // throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string method_for(std::string_view name) {
  if (name == "PUT" || name == "DELETE" || name == "POST") return std::string(name);
  return "GET";
}

std::optional<int> status_line_code(std::string_view line) {
  if (!line.starts_with("HTTP/")) return std::nullopt;
  int code = 0;
  if (const size_t sp = line.find(' '); sp != std::string_view::npos) {
    // Only the digits right after the first space count; a line with none there gives 0, not none,
    // so "HTTP/1.1 " gives 0.
    for (size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i) {
      code = code * 10 + (line[i] - '0');
    }
  }
  return code;
}

std::optional<Header> header_line(std::string_view line) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  // Names keep their case as sent; lookups compare them with ascii_iequals.
  return Header{std::string(line.substr(0, colon)), std::string(value)};
}

bool body_wanted(ReadBody read_body, int status) {
  const bool success = status >= 200 && status <= 299;
  return read_body == ReadBody::Always || (read_body == ReadBody::OnSuccess && success);
}

bool take_body(TransportAnswer& answer, std::string_view piece, size_t max_body) {
  // The whole piece is refused, not a prefix of it: with max_body 10, 8 bytes kept and a 4-byte
  // piece, the body stays at 8 bytes.
  if (answer.body.size() + piece.size() > max_body) {
    answer.body_end = BodyEnd::TooBig;
    return false;
  }
  answer.body.append(piece);
  return true;
}

std::expected<HttpResponse, std::string> http_send(const ClientSettings& client, const HttpRequest& request) {
  if (auto problem = url_problem(request.url)) {
    return std::unexpected("builder error: " + *problem);
  }
  for (const auto& h : request.headers) {
    // Header names get the same control-byte check as values and must be non-empty and colon-free,
    // so each header stays a single well-formed line.
    if (!header_value_allowed(h.value) || !header_value_allowed(h.name) || h.name.empty() ||
        h.name.find(':') != std::string::npos) {
      return std::unexpected(std::string("builder error: invalid header value"));
    }
  }
  TransportRequest sent{.method = method_for(request.method),
                        .url = normalize_url(request.url),
                        .headers = request.headers,
                        .body = request.body,
                        .read_body = request.read_body,
                        .max_body = request.max_body,
                        .timeout = client.timeout,
                        .use_proxy = client.use_proxy,
                        .trusted_ca_file = g_trusted_ca_file.get()};
  // Built from the normalized URL, so the text shows what was actually sent.
  const std::string send_error = "error sending request for url (" + sent.url + ")";

  auto answer = transport_send(sent);
  if (!answer) {
    switch (answer.error().failure) {
      case TransportFailure::InvalidUrl: return std::unexpected(std::string("builder error: invalid URL"));
      case TransportFailure::NoClient:
      case TransportFailure::Unsupported: return std::unexpected("builder error: " + answer.error().what);
      // NotSent falls through to the generic sending error, which carries the URL but no cause.
      case TransportFailure::NotSent: break;
    }
    return std::unexpected(send_error);
  }
  // 407 is only ever sent by a proxy (a forwarding one, for plain http):
  // the request never reached the service.
  if (answer->status == 407) return std::unexpected(send_error);
  HttpResponse response{.status = answer->status,
                        .headers = std::move(answer->headers),
                        .body = std::move(answer->body),
                        .body_error = std::nullopt};
  // The status and headers are still returned; callers must check body_error before relying on
  // body.
  if (answer->body_end == BodyEnd::TooBig || answer->body_end == BodyEnd::Cut) response.body_error = kBodyError;
  return response;
}

std::expected<HttpResponse, std::string> send_authed(AppState& state, std::string_view method,
                                                     std::string_view path, std::optional<Json> body) {
  const std::string base = state.base.get();
  const std::string token = state.token.get();
  // Both are copied once up front, so a sign-in or sign-out during the request does not change
  // what it sends.
  if (base.empty() || token.empty()) return std::unexpected(std::string("not logged in"));
  HttpRequest req;
  req.method = method_for(method);
  req.url = base + std::string(path);
  req.headers.push_back({"Authorization", "Bearer " + token});
  if (body) {
    req.headers.push_back({"Content-Type", "application/json"});
    req.body = json_body(*body);
  }
  return http_send(make_client(), req);
}

std::expected<Json, std::string> json_or_error(HttpResponse response) {
  if (response.body_error) return std::unexpected(*response.body_error);
  Json value = parse_outside_json(response.body);
  // The reader tolerates a leading byte-order mark; a JSON answer carries none.
  if (value.is_discarded() || response.body.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(std::string(kDecodeError));
  }
  // A 2xx answer returns its JSON whatever its shape; an error field is read only on other
  // statuses.
  if (response.status >= 200 && response.status <= 299) return value;
  if (value.is_object()) {
    if (auto it = value.find("error"); it != value.end() && it->is_string()) {
      return std::unexpected(it->get<std::string>());
    }
  }
  return std::unexpected(std::string("api error"));
}

}  // namespace qv
