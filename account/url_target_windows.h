#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv {

// Where a request goes, read from its URL the way the Linux build's libcurl
// reads it (ports, IPv4 forms, percent-encoded hosts, dot segments,
// Location targets), so that both builds accept, refuse and send to the same
// places. This reading decides, not WinHttpCrackUrl's, so the two builds
// cannot come to disagree about a URL.
struct UrlTarget {
  bool https = false;
  std::string host;      // names percent-decoded; IPv6 without brackets
  bool ipv6 = false;
  std::uint16_t port = 0;
  bool explicit_port = false;
  std::string user, password;  // percent-decoded
  bool has_login = false;
  std::string target;    // path (dot segments removed, never empty) and "?query"; no fragment
};

enum class UrlFault {
  Malformed,     // libcurl's "URL malformed"
  NotHttp,       // a scheme other than http(s): libcurl's "unsupported protocol"
};

// Reads an absolute URL. `from_location` reads it as a Location header's
// target is read: blanks and bytes above 0x7F are percent-encoded first.
std::expected<UrlTarget, UrlFault> crack_url(std::string_view url, bool from_location = false);

// The URL a Location header's value leads to from `current`, resolved as
// libcurl resolves it (relative paths, "//host" references, a bare "?query").
std::expected<UrlTarget, UrlFault> follow_location(const UrlTarget& current, std::string_view location);

// The URL again, as libcurl writes it out: "scheme://[login@]host[:port]target".
std::string url_text(const UrlTarget& target);

// Whether two targets are the same scheme, host (letter case aside) and port:
// only there does a redirect take the Authorization header along.
bool same_origin(const UrlTarget& a, const UrlTarget& b);

}  // namespace qv
