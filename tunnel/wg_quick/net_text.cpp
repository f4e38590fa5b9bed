/*
 * Checks the text forms of addresses, prefixes, host names and endpoints; address checks go
 * through inet_pton, numbers through small_number, names label by label, and parse_endpoint
 * combines all three after splitting off the port.
 */
#include "tunnel/wg_quick/net_text.h"

#include <arpa/inet.h>

namespace qv {
namespace {

bool parses_as(int family, std::string_view text) {
  // Sized for in6_addr, the larger of the two forms, so an AF_INET parse fits too; the string copy
  // gives inet_pton the NUL-terminated text it needs.
  unsigned char buf[sizeof(in6_addr)];
  return ::inet_pton(family, std::string(text).c_str(), buf) == 1;
}

// A decimal number from 0 to `max`, "0" or without leading zeros.
std::optional<unsigned> small_number(std::string_view text, unsigned max) {
  // At most five digits keeps value at 99999 or below, so it cannot overflow before the max check;
  // "08" is refused for its leading zero.
  if (text.empty() || text.size() > 5 || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > max) return std::nullopt;
  return value;
}

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

bool is_inet6_address(std::string_view text) { return parses_as(AF_INET6, text); }

bool is_inet_address(std::string_view text) { return parses_as(AF_INET, text) || parses_as(AF_INET6, text); }

bool is_ip_prefix(std::string_view text) {
  const size_t slash = text.find('/');
  // With no slash, substr(0, npos) is the whole text, so a bare address is checked as is.
  const std::string_view addr = text.substr(0, slash);
  const bool v6 = is_inet6_address(addr);
  if (!v6 && !parses_as(AF_INET, addr)) return false;
  if (slash == std::string_view::npos) return true;
  return small_number(text.substr(slash + 1), v6 ? 128 : 32).has_value();
}

bool is_host_name(std::string_view text) {
  if (text.empty() || text.size() > 253) return false;
  while (true) {
    const size_t dot = text.find('.');
    const std::string_view label = text.substr(0, dot);
    // A trailing dot leaves an empty last label, so "example.com." is refused.
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    for (char c : label) {
      if (!is_label_char(c)) return false;
    }
    if (dot == std::string_view::npos) return true;
    text.remove_prefix(dot + 1);
  }
}

std::optional<Endpoint> parse_endpoint(std::string_view text) {
  // The last colon, so the colons of a bracketed IPv6 host stay in it: "[::1]:51820" gives host
  // "[::1]" and port 51820.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view host = text.substr(0, colon);
  auto port = small_number(text.substr(colon + 1), 65535);
  if (!port || *port == 0) return std::nullopt;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    if (!is_inet6_address(host)) return std::nullopt;
  } else if (!parses_as(AF_INET, host) && !is_host_name(host)) {
    return std::nullopt;
  }
  return Endpoint{std::string(host), static_cast<std::uint16_t>(*port)};
}

}  // namespace qv
