#include "account/request_checks.h"

#include <algorithm>
#include <cctype>

#include "account/ascii_case.h"

namespace qv {

// Bytes a URL may not carry raw are percent-encoded, as URL parsers do.
std::string normalize_url(std::string_view url) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The client accepts only absolute http(s) URLs with a host; libcurl itself
// would guess a host for "http:///api" or "http:/api".
std::optional<std::string> url_problem(std::string_view url) {
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) {
    return "relative URL without a base";
  }
  for (size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return "relative URL without a base";
    }
  }
  const std::string_view scheme = url.substr(0, colon);
  if (!ascii_iequals(scheme, "http") && !ascii_iequals(scheme, "https")) return "URL scheme is not allowed";
  std::string_view rest = url.substr(colon + 1);
  if (!rest.starts_with("//")) return "empty host";
  rest.remove_prefix(2);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos || close == 1) return "invalid IPv6 address";
    host = host.substr(0, close + 1);
  } else if (const size_t port = host.find(':'); port != std::string_view::npos) {
    host = host.substr(0, port);
  }
  if (host.empty()) return "empty host";
  return std::nullopt;
}

// Header values may hold visible characters, blanks and tabs only; any other
// control byte is refused before anything is sent.
bool header_value_allowed(std::string_view v) {
  for (unsigned char c : v) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

}  // namespace qv
