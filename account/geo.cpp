/*
 * Asks a public geolocation endpoint, never through a proxy, where this machine's traffic leaves
 * from, and accepts the answer only when it is JSON without a byte-order mark, came with a 2xx
 * status, does not report success false and carries an ip string that parses as a strict IPv4 or
 * IPv6 address. Endpoint and timeout are process-wide and replaceable by test drivers.
 */
#include "account/geo.h"

#include <atomic>

#include "account/http_client.h"
#include "platform/bounded_json.h"
#include "platform/ipv6_text.h"
#include "platform/locked.h"

namespace qv {
namespace {

Locked<std::string> g_endpoint{"https://ipwho.is/"};
// Stored as an atomic count of milliseconds; 20 seconds until set_geo_timeout changes it.
std::atomic<long long> g_timeout_ms{20'000};

bool is_ipv4(std::string_view s) {
  int parts = 0;
  size_t i = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      value = value * 10 + (s[i] - '0');
      ++digits, ++i;
      // Four or more digits reject at once, so value stays at most 999 and cannot overflow.
      if (digits > 3) return false;
    }
    if (digits == 0 || value > 255) return false;
    if (digits > 1 && s[i - digits] == '0') return false;  // leading zeros read as octal elsewhere
    ++parts;
    // Only a string ending right after the fourth part passes; "1.2.3" and "1.2.3.4.5" both fail.
    if (i == s.size()) return parts == 4;
    if (s[i] != '.' || parts == 4) return false;
    ++i;
  }
}

bool is_ipv6(std::string_view s) {
  if (s.empty() || s.size() > 45) return false;
  for (char c : s) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
    if (!ok) return false;
  }
  return parses_as_ipv6(s);
}

}  // namespace

std::string geo_endpoint() { return g_endpoint.get(); }

void set_geo_endpoint(std::string url) { g_endpoint.set(std::move(url)); }

void set_geo_timeout(std::chrono::milliseconds timeout) { g_timeout_ms.store(timeout.count()); }

bool is_ip_address(std::string_view text) { return is_ipv4(text) || is_ipv6(text); }

std::expected<nlohmann::json, std::string> read_geo_answer(int status, std::string_view body) {
  nlohmann::json value = parse_outside_json(body);
  // A body that is not JSON is a decode error even on a failure status, since this check runs
  // before the status one.
  if (value.is_discarded() || body.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(std::string(kDecodeError));
  }
  if (status < 200 || status > 299) return std::unexpected("geo endpoint returned HTTP " + std::to_string(status));
  if (value.is_object()) {
    if (auto it = value.find("success"); it != value.end() && it->is_boolean() && !it->get<bool>()) {
      return std::unexpected(std::string("geo endpoint reported failure"));
    }
  }
  std::string ip;
  if (value.is_object()) {
    if (auto it = value.find("ip"); it != value.end() && it->is_string()) ip = it->get<std::string>();
  }
  if (!is_ip_address(ip)) return std::unexpected(std::string("geo endpoint returned no valid IP"));
  return value;
}

std::expected<nlohmann::json, std::string> api_geo() {
  ClientSettings client{std::chrono::milliseconds(g_timeout_ms.load()), /*use_proxy=*/false};
  HttpRequest req;
  req.url = geo_endpoint();
  req.headers.push_back({"Accept", "application/json"});
  auto resp = http_send(client, req);
  if (!resp) return std::unexpected(resp.error());
  if (resp->body_error) return std::unexpected(*resp->body_error);
  return read_geo_answer(resp->status, resp->body);
}

}  // namespace qv
