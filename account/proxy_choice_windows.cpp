#include "account/proxy_choice_windows.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "account/ascii_case.h"

namespace qv {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A dotted-quad address only, as inet_pton reads one.
std::optional<std::uint32_t> ipv4_address(std::string_view text) {
  std::uint32_t address = 0;
  int parts = 0;
  size_t i = 0;
  while (true) {
    unsigned value = 0;
    size_t digits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) && digits < 4) {
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
      ++digits, ++i;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    if (digits > 1 && text[i - digits] == '0') return std::nullopt;
    address = (address << 8) | value;
    ++parts;
    if (i == text.size()) break;
    if (text[i] != '.' || parts == 4) return std::nullopt;
    ++i;
  }
  if (parts != 4) return std::nullopt;
  return address;
}

// "network[/bits]" against an address; no bits (or 0) means the address itself.
bool ipv4_in(std::uint32_t address, std::string_view pattern) {
  unsigned bits = 0;
  if (const size_t slash = pattern.find('/'); slash != std::string_view::npos) {
    bits = static_cast<unsigned>(std::atoi(std::string(pattern.substr(slash + 1)).c_str()));
    pattern = pattern.substr(0, slash);
  }
  if (bits > 32) return false;
  const auto network = ipv4_address(pattern);
  if (!network) return false;
  if (bits == 0 || bits == 32) return address == *network;
  const std::uint32_t mask = 0xFFFFFFFFu << (32 - bits);
  return ((address ^ *network) & mask) == 0;
}

bool name_matches(std::string_view name, std::string_view token) {
  if (token.ends_with('.')) token.remove_suffix(1);
  if (token.starts_with('.')) token.remove_prefix(1);
  if (token.size() == name.size()) return ascii_iequals(token, name);
  // A domain covers the names under it: "example.com" covers "www.example.com".
  return token.size() < name.size() && name[name.size() - token.size() - 1] == '.' &&
         ascii_iequals(token, name.substr(name.size() - token.size()));
}

}  // namespace

bool proxy_exempt(const UrlTarget& target, std::string_view no_proxy) {
  if (no_proxy.empty() || target.host.empty()) return false;
  if (no_proxy == "*") return true;
  std::string_view name = target.host;
  // An IPv4 host is compared by address and prefix; anything else, IPv6
  // addresses included, by its text.
  const auto v4 = target.ipv6 ? std::nullopt : ipv4_address(name);
  if (!v4 && name.ends_with('.')) name.remove_suffix(1);
  size_t i = 0;
  while (i < no_proxy.size()) {
    while (i < no_proxy.size() && (is_blank(no_proxy[i]) || no_proxy[i] == ',')) ++i;
    const size_t start = i;
    while (i < no_proxy.size() && !is_blank(no_proxy[i]) && no_proxy[i] != ',') ++i;
    const std::string_view token = no_proxy.substr(start, i - start);
    if (token.empty()) continue;
    if (v4 ? ipv4_in(*v4, token) : name_matches(name, token)) return true;
  }
  return false;
}

std::expected<ProxyChoice, std::string> choose_proxy(const UrlTarget& target, const EnvironmentReader& environment) {
  ProxyChoice choice;
  auto first_of = [&](std::initializer_list<std::string_view> names) -> std::optional<std::string> {
    for (auto name : names) {
      if (auto value = environment(name)) return value;
    }
    return std::nullopt;
  };
  if (proxy_exempt(target, first_of({"no_proxy", "NO_PROXY"}).value_or(""))) return choice;
  // libcurl leaves HTTP_PROXY alone: in a CGI program a request's "Proxy:"
  // header arrives under that name.
  std::optional<std::string> proxy =
      target.https ? first_of({"https_proxy", "HTTPS_PROXY"}) : first_of({"http_proxy"});
  if (!proxy) proxy = first_of({"all_proxy", "ALL_PROXY"});
  if (!proxy) return choice;

  // "host:port" without a scheme is an HTTP proxy.
  std::string text = *proxy;
  std::string_view scheme = "http";
  if (const size_t sep = text.find("://"); sep != std::string::npos) {
    bool is_scheme = sep > 0;
    for (size_t i = 0; i < sep; ++i) {
      const char c = text[i];
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') is_scheme = false;
    }
    if (is_scheme) {
      scheme = std::string_view(text).substr(0, sep);
      if (!ascii_iequals(scheme, "http")) {
        // WinHTTP speaks to HTTP proxies only; going around the one the user
        // named would be worse than not going at all.
        return std::unexpected("proxy scheme " + std::string(scheme) + " is not supported");
      }
      text.erase(0, sep + 3);
    }
  }
  auto parsed = crack_url("http://" + text);
  if (!parsed) return std::unexpected(std::string("proxy is not a URL"));
  choice.direct = false;
  choice.host = parsed->host;
  choice.ipv6 = parsed->ipv6;
  choice.port = parsed->explicit_port ? parsed->port : 1080;  // libcurl's default proxy port
  choice.user = parsed->user;
  choice.password = parsed->password;
  choice.has_login = parsed->has_login;
  return choice;
}

}  // namespace qv
