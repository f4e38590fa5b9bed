#pragma once
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "account/url_target_windows.h"

namespace qv {

// The proxy a request goes through, chosen from the environment the way the
// Linux build's libcurl chooses it: <scheme>_proxy (for https also
// HTTPS_PROXY), else all_proxy / ALL_PROXY, unless no_proxy / NO_PROXY names
// the host. Windows reads variable names without regard to letter case, so
// there HTTP_PROXY counts as http_proxy, which libcurl leaves alone.
struct ProxyChoice {
  bool direct = true;
  std::string host;  // IPv6 without brackets
  bool ipv6 = false;
  std::uint16_t port = 0;
  std::string user, password;  // percent-decoded
  bool has_login = false;
};

// A variable's value; none when it is unset or empty.
using EnvironmentReader = std::function<std::optional<std::string>(std::string_view name)>;

// The choice for a request to `target`; an error when the environment names
// a proxy this client cannot use (not a URL, or a SOCKS or HTTPS proxy).
std::expected<ProxyChoice, std::string> choose_proxy(const UrlTarget& target, const EnvironmentReader& environment);

// Whether no_proxy's list exempts this host, as libcurl reads the list: "*"
// alone, or names (each also covering the names under it) and IPv4 addresses
// with an optional "/bits", apart by commas or blanks.
bool proxy_exempt(const UrlTarget& target, std::string_view no_proxy);

}  // namespace qv
