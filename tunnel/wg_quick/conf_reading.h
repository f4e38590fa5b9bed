#pragma once
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One line of a WireGuard configuration as wg-quick could read it, at its
// broadest: the comment ("#" on) dropped, the key lower-cased with blanks of
// any kind around it gone, the value trimmed. A section header has an empty
// key and the header ("[peer]") lower-cased as its section.
struct ConfLine {
  std::string section;  // "[interface]", "[peer]", or "" before the first header
  std::string key;
  std::string value;
  bool is_header = false;
};

void for_each_conf_line(std::string_view conf, const std::function<void(const ConfLine&)>& visit);

// The pieces of a comma-separated value, each trimmed; empty pieces kept, so
// that "a,,b" shows its hole.
std::vector<std::string_view> conf_list_items(std::string_view value);

std::string ascii_lower(std::string_view s);

struct WgPeer {
  std::string public_key;
  std::string endpoint;                  // as written, empty when none
  std::vector<std::string> allowed_ips;  // as written
};

// What the helper acts on besides handing the file to wg-quick.
struct WgConf {
  std::vector<std::string> dns_servers;  // the IP addresses in DNS
  std::vector<std::string> dns_search;   // the host names in DNS: search domains
  std::vector<WgPeer> peers;
};

// Reads a configuration that passed wg_quick_conf_refusal.
WgConf read_wg_conf(std::string_view conf);

// A configuration that sends everything through its one peer: exactly one
// peer, and a /0 among its AllowedIPs.
bool is_full_tunnel(const WgConf& conf);

// Whether the peer's AllowedIPs cover all of IPv4 or all of IPv6.
bool covers_all_ipv4(const WgPeer& peer);
bool covers_all_ipv6(const WgPeer& peer);

// The configuration with every DNS line taken out (the helper applies DNS
// itself), all else byte for byte.
std::string conf_without_dns(std::string_view conf);

// The configuration with the value of every peer's Endpoint line replaced by
// `endpoint`, all else byte for byte.
std::string conf_with_endpoint(std::string_view conf, std::string_view endpoint);

}  // namespace qv
