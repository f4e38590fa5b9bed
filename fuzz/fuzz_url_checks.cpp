// A request's URL before anything is sent: the first line is a service base
// URL (it comes from the sign-in form and the saved session), the rest a name
// that goes into a path (a profile's name from the service or the page).
//
// normalize_url must leave no byte a URL may not carry raw; url_problem must
// accept only absolute http(s) URLs with a host and judge a URL the same
// before and after normalizing; path_segment must give one segment that can
// neither leave the endpoint nor change the URL's host.
#include <cstdint>
#include <string>
#include <string_view>

#include "account/request_checks.h"
#include "account/url_path.h"
#include "fuzz/fuzz_check.h"

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case hex is not what we write
}

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

void check_normalize(std::string_view url) {
  const std::string out = qv::normalize_url(url);
  size_t escaped = 0;
  for (unsigned char c : url) {
    if (c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') ++escaped;
  }
  QV_FUZZ_CHECK(out.size() == url.size() + 2 * escaped);
  for (unsigned char c : out) {
    QV_FUZZ_CHECK(c > 0x20 && c < 0x7F);
    QV_FUZZ_CHECK(c != '"' && c != '<' && c != '>' && c != '`' && c != '{' && c != '}');
  }
  QV_FUZZ_CHECK(qv::normalize_url(out) == out);
  // Encoding never moves a scheme, "//", "@", "[", "]", ":" or "/?#", so it
  // never changes the verdict.
  QV_FUZZ_CHECK(qv::url_problem(out) == qv::url_problem(url));
}

void check_problem(std::string_view url) {
  if (qv::url_problem(url)) return;
  // Accepted: an http or https scheme, then "//", then a host that is there.
  std::string_view rest;
  if (starts_with_nocase(url, "http://")) {
    rest = url.substr(7);
  } else {
    QV_FUZZ_CHECK(starts_with_nocase(url, "https://"));
    rest = url.substr(8);
  }
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  QV_FUZZ_CHECK(!authority.empty());
  QV_FUZZ_CHECK(authority.front() != ':');
  if (authority.front() == '[') QV_FUZZ_CHECK(authority.size() > 2 && authority[1] != ']');
}

void check_segment(std::string_view name, std::string_view base) {
  const std::string seg = qv::path_segment(name);
  QV_FUZZ_CHECK(seg != "." && seg != "..");
  // Only unreserved characters and %XX, and decoding gives the name back.
  std::string decoded;
  for (size_t i = 0; i < seg.size();) {
    const auto c = static_cast<unsigned char>(seg[i]);
    if (c == '%') {
      QV_FUZZ_CHECK(i + 2 < seg.size());
      const int hi = hex_value(seg[i + 1]);
      const int lo = hex_value(seg[i + 2]);
      QV_FUZZ_CHECK(hi >= 0 && lo >= 0);
      decoded.push_back(static_cast<char>(hi * 16 + lo));
      i += 3;
    } else {
      QV_FUZZ_CHECK(is_unreserved(c));
      decoded.push_back(static_cast<char>(c));
      ++i;
    }
  }
  QV_FUZZ_CHECK(decoded == name);

  // Joined into the endpoints' paths, a segment never changes the verdict on
  // the URL, so never its scheme or host.
  const std::string prefix = std::string(base) + "/api/profiles/";
  QV_FUZZ_CHECK(qv::url_problem(prefix + seg) == qv::url_problem(prefix));
  const std::string conf_url = std::string(base) + "/api/my/devices/" + seg + "/wireguard";
  QV_FUZZ_CHECK(qv::url_problem(conf_url) == qv::url_problem(std::string(base) + "/api/my/devices/x/wireguard"));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view input = qv_fuzz::as_text(data, size);
  const size_t nl = input.find('\n');
  const std::string_view base = input.substr(0, nl);
  const std::string_view name = nl == std::string_view::npos ? std::string_view{} : input.substr(nl + 1);

  check_normalize(input);
  check_normalize(base);
  check_problem(input);
  check_problem(base);
  check_segment(name, base);
  check_segment(input, base);
  return 0;
}
