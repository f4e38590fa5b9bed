/*
 * Builds the page's Content-Security-Policy text from three URLs the program talks to, each
 * reduced to an origin by url_origin. url_origin keeps the scheme and host, drops any user part,
 * path, query and fragment, lowercases the result and adds the port only when it is not the
 * scheme's default. content_policy checks its inputs in order and stops at the first bad one,
 * prefixing its error with which input it was.
 */
#include "app/content_policy.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace qv {
namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Characters that may stand in a host or port of an origin we put into the
// policy. Everything else (blanks, ';', ',', quotes, controls) could end a
// directive or a source early.
bool host_char(char c) {
  // Brackets and ':' are allowed so that a bracketed IPv6 host such as "[::1]" passes the check on
  // the whole host.
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' || c == '[' ||
         c == ']' || c == ':';
}

}  // namespace

std::expected<std::string, std::string> url_origin(std::string_view url) {
  const auto bad = [&] { return std::unexpected("not an absolute http(s) URL with a host: " + std::string(url)); };
  const auto sep = url.find("://");
  if (sep == std::string_view::npos) return bad();
  const std::string scheme = lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return bad();

  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  // The last '@' counts, so "u@x@h:8" leaves "h:8".
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);

  std::string_view host = rest;
  std::string_view port;
  // A bracketed host keeps its brackets, and anything after ']' must be ":" followed by the port.
  if (rest.starts_with('[')) {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return bad();
    host = rest.substr(0, close + 1);
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return bad();
      port = after.substr(1);
    }
  } else if (const auto colon = rest.rfind(':'); colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    // A second colon in an unbracketed host means an IPv6 address without brackets, which is
    // refused.
    if (host.find(':') != std::string_view::npos) return bad();
  }
  if (host.empty() || host == "[]" || !std::ranges::all_of(host, host_char)) return bad();

  std::string origin = scheme + "://" + lower(host);
  // A trailing ':' with no digits leaves the port empty, so the origin gets no port.
  if (!port.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // The whole port must be digits: "8a" and "-1" fail, and so does "70000".
    if (ec != std::errc{} || end != port.data() + port.size() || value > 65535) return bad();
    const bool default_port = (scheme == "http" && value == 80) || (scheme == "https" && value == 443);
    if (!default_port) origin += ":" + std::to_string(value);
  }
  return origin;
}

std::expected<std::string, std::string> content_policy(std::string_view api_base,
                                                       std::string_view flag_host,
                                                       std::string_view geo_endpoint) {
  const auto api = url_origin(api_base);
  if (!api) return std::unexpected("service base URL: " + api.error());
  const auto flags = url_origin(flag_host);
  if (!flags) return std::unexpected("flag image host: " + flags.error());
  const auto geo = url_origin(geo_endpoint);
  if (!geo) return std::unexpected("geolocation endpoint: " + geo.error());

  // The flag host and the service origin go into img-src, and the service and geolocation origins
  // go into connect-src.
  return "default-src 'self'; "
         "style-src 'self' 'unsafe-inline'; "
         "script-src 'self'; "
         "img-src 'self' data: " + *flags + " " + *api + "; "
         "connect-src 'self' " + *api + " " + *geo;
}

}  // namespace qv
