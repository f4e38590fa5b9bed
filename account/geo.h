#pragma once
#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qv {

// The public IP-geolocation endpoint, asked at its root.
std::string geo_endpoint();
// Test driver only: replaces the compiled-in endpoint before any command runs.
void set_geo_endpoint(std::string url);
void set_geo_timeout(std::chrono::milliseconds timeout);

// Which address our traffic leaves from, and where it is: the endpoint's
// answer after its checks. Needs no sign-in and no proxy is ever used.
std::expected<nlohmann::json, std::string> api_geo();

// The checks of api_geo on an answer that arrived whole: the value, or the
// text the page sees.
std::expected<nlohmann::json, std::string> read_geo_answer(int status, std::string_view body);

// The whole text is an IPv4 address in dotted-decimal form or an IPv6 address
// in standard text form (no brackets, zone, port or blanks).
bool is_ip_address(std::string_view text);

}  // namespace qv
