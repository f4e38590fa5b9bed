/*
 * Parses absolute http and https URLs into UrlTarget, resolves Location values against a current
 * target, and writes targets back out as text. crack_url refuses control bytes, checks the scheme
 * and the slashes, and splits off authority, path and query, dropping the fragment. read_authority
 * then fills in the login and port, and read_host fills in the host. The path loses its dot
 * segments and gains a leading slash. follow_location joins url_text of the current target with
 * the Location value and feeds the result back through crack_url, so every redirect target passes
 * the same checks as a first URL.
 */
#include "account/url_target_windows.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <optional>

#include "account/ascii_case.h"
#include "platform/ipv6_text.h"

namespace qv {
namespace {

constexpr char kHex[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "%41" becomes "A"; a "%" without two hex digits stays as it is. A host
// name may not come out with a control byte in it; a login may.
std::optional<std::string> percent_decode(std::string_view text, bool controls_allowed = false) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A "%" needs two more bytes after it, so a "%4" at the end or a "%zz" is copied as written.
    if (c == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      c = static_cast<unsigned char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    }
    // The test runs on the decoded byte, so "%0A" is refused in a host just as a raw newline would
    // be.
    if (c < 0x20 && !controls_allowed) return std::nullopt;
    out += static_cast<char>(c);
  }
  return out;
}

// Part of a Location's target: blanks and bytes outside ASCII
// percent-encoded, except that a blank in the query reads "+".
std::string encode_location_part(std::string_view text, bool query) {
  // The output holds no blank and no byte above 0x7F, so encoding an already encoded part again
  // leaves it unchanged. follow_location depends on this when crack_url encodes its result a
  // second time.
  std::string out;
  for (unsigned char c : text) {
    if (c == ' ') {
      out += query ? "+" : "%20";
      continue;
    }
    // A "?" switches to query rules for the rest of the text, so "a b?c d" becomes "a%20b?c+d".
    if (c == '?') query = true;
    if (c >= 0x80) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// RFC 3986's remove_dot_segments, on the path alone.
std::string remove_dot_segments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // Drops the last segment written so far. When out is empty there is nothing to cut, and it
      // stays empty.
      const size_t cut = out.rfind('/');
      out.erase(cut == std::string::npos ? 0 : cut);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Searching from 1 copies a leading "/" together with the segment that follows it.
      const size_t next = in.find('/', 1);
      const size_t n = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return out;
}

// Dotted numbers in any of the forms inet_aton reads ("127.1", "0x7f.0.0.1",
// "2130706433") written as the usual four; none when the host is a name.
std::optional<std::string> ipv4_form(const std::string& host) {
  unsigned long long parts[4] = {0, 0, 0, 0};
  int n = 0;
  const char* c = host.c_str();
  while (true) {
    // A digit is required before each part. This refuses signs, blanks and empty parts such as
    // "1..2", which strtoull would skip or read as zero.
    if (!std::isdigit(static_cast<unsigned char>(*c))) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(c, &end, 0);
    if (errno == ERANGE || value > 0xFFFFFFFFull) return std::nullopt;
    parts[n] = value;
    c = end;
    if (*c == '\0') break;
    // A fifth part, a trailing dot or any other character means the host is not read as an
    // address.
    if (*c != '.' || n == 3) return std::nullopt;
    ++n;
    ++c;
  }
  unsigned long long address = 0;
  // The last part fills all the remaining low bytes. With two parts, "127.1" is 127 << 24 | 1,
  // written as 127.0.0.1.
  switch (n) {
    case 0: address = parts[0]; break;
    case 1:
      if (parts[0] > 0xFF || parts[1] > 0xFFFFFF) return std::nullopt;
      address = (parts[0] << 24) | parts[1];
      break;
    case 2:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFFFF) return std::nullopt;
      address = (parts[0] << 24) | (parts[1] << 16) | parts[2];
      break;
    default:
      if (parts[0] > 0xFF || parts[1] > 0xFF || parts[2] > 0xFF || parts[3] > 0xFF) return std::nullopt;
      address = (parts[0] << 24) | (parts[1] << 16) | (parts[2] << 8) | parts[3];
      break;
  }
  return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
         std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The host part of an authority, without its port: sets host/ipv6.
std::optional<UrlFault> read_host(std::string_view text, UrlTarget& t) {
  // A bracketed host must contain only hex digits, ":" and "." before any zone, and it must parse
  // as IPv6. It is stored without its brackets and without the zone.
  if (text.empty()) return UrlFault::Malformed;
  if (text.front() == '[') {
    if (text.back() != ']' || text.size() < 3) return UrlFault::Malformed;
    std::string_view inner = text.substr(1, text.size() - 2);
    // A zone ("%25eth0", or "%eth0" as written by hand) names an interface
    // of this machine; no service of ours is reached through one.
    if (const size_t pct = inner.find('%'); pct != std::string_view::npos) inner = inner.substr(0, pct);
    for (char c : inner) {
      if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return UrlFault::Malformed;
    }
    if (!parses_as_ipv6(inner)) return UrlFault::Malformed;
    t.ipv6 = true;
    t.host = std::string(inner);
    return std::nullopt;
  }
  std::string host(text);
  if (auto dotted = ipv4_form(host)) {
    t.host = *dotted;
    return std::nullopt;
  }
  // Names are percent-decoded before the character check, so "%2F" cannot slip a "/" into a host.
  auto decoded = percent_decode(host);
  if (!decoded) return UrlFault::Malformed;
  static constexpr std::string_view kNotInHost = " \r\n\t/:#?!@{}[]\\$'\"^`*<>=;,+&()";
  if (decoded->empty() || decoded->find_first_of(kNotInHost) != std::string::npos) return UrlFault::Malformed;
  // The Linux build reads host names in the C locale: an international name
  // cannot be converted there, so it is refused here as well.
  for (unsigned char c : *decoded) {
    if (c >= 0x80) return UrlFault::Malformed;
  }
  t.host = std::move(*decoded);
  return std::nullopt;
}

// Authority: [login@]host[:port].
std::optional<UrlFault> read_authority(std::string_view authority, UrlTarget& t) {
  // The first "@" ends the login, and within the login the first ":" separates user from password,
  // so "a:b:c@h" gives user "a" and password "b:c". A login without ":" gets an empty password,
  // and has_login is set either way.
  if (const size_t at = authority.find('@'); at != std::string_view::npos) {
    const std::string_view login = authority.substr(0, at);
    authority.remove_prefix(at + 1);
    const size_t colon = login.find(':');
    auto user = percent_decode(login.substr(0, colon), true);
    auto password = percent_decode(colon == std::string_view::npos ? std::string_view{} : login.substr(colon + 1), true);
    if (!user || !password) return UrlFault::Malformed;
    t.user = std::move(*user);
    t.password = std::move(*password);
    t.has_login = true;
  }
  std::string_view host = authority;
  std::optional<std::string_view> port;
  // A bracketed host ends at its "]", and only a ":" and port may follow it, since the IPv6 text
  // itself holds colons.
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return UrlFault::Malformed;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return UrlFault::Malformed;
      port = after.substr(1);
    }
  } else if (const size_t colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // Set before the port is parsed, so an absent or empty port leaves the scheme's default with
  // explicit_port false.
  t.port = t.https ? 443 : 80;
  // "host:" with nothing after the colon is the default port, as browsers read it.
  if (port && !port->empty()) {
    unsigned long value = 0;
    for (char c : *port) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return UrlFault::Malformed;
      value = value * 10 + static_cast<unsigned long>(c - '0');
      // The range is checked after every digit, so value never overflows; "65536" fails on its
      // last digit.
      if (value > 0xFFFF) return UrlFault::Malformed;
    }
    t.port = static_cast<std::uint16_t>(value);
    t.explicit_port = true;
  }
  return read_host(host, t);
}

// Letters, digits, "+", "-" and "." up to a ":" make a scheme; 0 when there is none.
size_t scheme_length(std::string_view url) {
  // A scheme is found only when its ":" comes within the first 41 bytes. It is 0 when there is no
  // colon and when a byte outside letters, digits and "+-." comes before the colon, as in "/a:b".
  for (size_t i = 0; i < url.size() && i <= 40; ++i) {
    const char c = url[i];
    if (c == ':') return i;  // 0 for a leading ":"
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return 0;
  }
  return 0;
}

}  // namespace

std::expected<UrlTarget, UrlFault> crack_url(std::string_view url, bool from_location) {
  for (unsigned char c : url) {
    // Blanks are allowed only in a Location value, where encode_location_part encodes them.
    // Control bytes and DEL are refused in both modes.
    if (c < 0x20 || c == 0x7F || (c == ' ' && !from_location)) return std::unexpected(UrlFault::Malformed);
  }
  const size_t scheme_len = scheme_length(url);
  if (scheme_len == 0) return std::unexpected(UrlFault::Malformed);
  const std::string_view scheme = url.substr(0, scheme_len);
  UrlTarget t;
  if (ascii_iequals(scheme, "https")) {
    t.https = true;
  } else if (!ascii_iequals(scheme, "http")) {
    return std::unexpected(UrlFault::NotHttp);
  }
  std::string_view rest = url.substr(scheme_len + 1);
  size_t slashes = 0;
  while (slashes < rest.size() && slashes < 4 && rest[slashes] == '/') ++slashes;
  if (slashes < 1 || slashes > 3) return std::unexpected(UrlFault::Malformed);
  rest.remove_prefix(slashes);

  const size_t authority_end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, authority_end);
  rest = authority_end == std::string_view::npos ? std::string_view{} : rest.substr(authority_end);
  // The fragment is cut first, so a "?" after "#" never starts a query.
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const size_t question = rest.find('?');
  std::string path(rest.substr(0, question));
  std::string query = question == std::string_view::npos ? std::string() : std::string(rest.substr(question));
  if (query == "?") query.clear();  // an empty query is no query
  if (from_location) {
    path = encode_location_part(path, false);
    query = encode_location_part(query, true);
  }

  if (auto fault = read_authority(authority, t)) return std::unexpected(*fault);
  path = remove_dot_segments(path);
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  t.target = path + query;
  return t;
}

std::expected<UrlTarget, UrlFault> follow_location(const UrlTarget& current, std::string_view location) {
  // A value with its own scheme is read as an absolute URL. Anything else is joined to the text of
  // current below.
  if (scheme_length(location) > 0) return crack_url(location, true);

  // What is kept of the current URL, and where its path starts.
  std::string kept = url_text(current);
  const size_t host_start = kept.find("//") + 2;
  std::string_view add = location;
  bool adds_host = false;
  bool ends_in_empty_path = false;  // kept ends right after the slash that starts the path
  bool has_path = true;
  if (location.starts_with("//")) {
    kept.erase(host_start);
    add.remove_prefix(2);
    adds_host = true;
  } else if (location.starts_with('/')) {
    // An absolute path keeps the scheme and authority; everything from the first "/" or "?" after
    // the host is cut.
    size_t cut = kept.find('/', host_start);
    const size_t query = kept.find('?', host_start);
    if (cut == std::string::npos || (query != std::string::npos && query < cut)) cut = query;
    if (cut != std::string::npos) kept.erase(cut);
  } else {
    // A relative path replaces the last segment; "../" climbs one more each.
    if (const size_t query = kept.find('?', host_start); query != std::string::npos) kept.erase(query);
    // A bare "?query" keeps the whole current path and only replaces the query.
    if (!location.starts_with('?')) {
      if (const size_t last = kept.rfind('/'); last != std::string::npos && last >= host_start) kept.erase(last);
    }
    const size_t slash = kept.find('/', host_start);
    has_path = slash != std::string::npos;
    if (add.starts_with("./")) add.remove_prefix(2);
    size_t levels = 0;
    while (add.starts_with("../")) {
      ++levels;
      add.remove_prefix(3);
    }
    if (has_path) {
      const size_t path_start = slash + 1;
      for (; levels > 0; --levels) {
        const size_t last = kept.rfind('/');
        if (last == std::string::npos || last < path_start) {
          kept.erase(path_start);
          break;
        }
        kept.erase(last);
      }
      ends_in_empty_path = kept.size() == path_start;
    }
  }
  // One "/" joins kept and a relative value. None is added before a "/" or a "?", or after a kept
  // path that already ends in its slash.
  if (!adds_host && !add.starts_with('/') && !add.starts_with('?') && !ends_in_empty_path) kept += '/';
  if (adds_host) {
    // The new host as it is written; what follows it encoded like any Location.
    const size_t host_end = std::min(add.find_first_of("/?"), add.size());
    kept += std::string(add.substr(0, host_end));
    add.remove_prefix(host_end);
  }
  kept += encode_location_part(add, false);
  // Read with Location rules: the second encoding pass leaves the already encoded parts unchanged,
  // and any dot segments still in add are removed here.
  return crack_url(kept, true);
}

std::string url_text(const UrlTarget& t) {
  std::string out = t.https ? "https://" : "http://";
  if (t.has_login) {
    // Everything but ASCII letters, digits and "-._~" is escaped, so a ":" or "@" in a login
    // cannot split the authority when the text is read again.
    auto encode = [](std::string_view s) {
      std::string e;
      for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
          e += static_cast<char>(c);
        } else {
          e += '%';
          e += kHex[c >> 4];
          e += kHex[c & 0xF];
        }
      }
      return e;
    };
    out += encode(t.user) + ":" + encode(t.password) + "@";
  }
  if (t.ipv6) {
    out += "[" + t.host + "]";
  } else {
    out += t.host;
  }
  if (t.explicit_port) out += ":" + std::to_string(t.port);
  out += t.target;
  return out;
}

bool same_origin(const UrlTarget& a, const UrlTarget& b) {
  return a.https == b.https && a.port == b.port && ascii_iequals(a.host, b.host);
}

}  // namespace qv
