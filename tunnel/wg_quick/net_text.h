#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// An IPv4 address in dotted decimal or an IPv6 address in text form, as
// inet_pton reads them; nothing else (no prefix, zone or brackets).
bool is_inet_address(std::string_view text);
bool is_inet6_address(std::string_view text);

// An address with an optional "/N", N at most 32 for IPv4 and 128 for IPv6,
// written in decimal without a sign or leading zeros.
bool is_ip_prefix(std::string_view text);

// A DNS name: dot-separated labels of ASCII letters, digits, "-" and "_",
// none empty, longer than 63 or starting or ending with "-"; at most 253 in
// all.
bool is_host_name(std::string_view text);

// "host:port" or "[IPv6]:port", the host an address or a host name.
struct Endpoint {
  std::string host;  // without brackets
  std::uint16_t port = 0;
};
std::optional<Endpoint> parse_endpoint(std::string_view text);

}  // namespace qv
