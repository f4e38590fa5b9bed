#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace qv {

// What the kernel says about one network interface and the routes through
// it, read over an rtnetlink socket: no privileges and no process needed.
struct LinkFacts {
  bool exists = false;
  int ifindex = 0;
  bool admin_up = false;      // IFF_UP
  std::string kind;           // "wireguard" (the kernel's), "tun" (userspace), ...; "" when it says none
  // Routes through the interface that some lookup can reach: in the main
  // table, or in a table that a routing rule looks up. Local, broadcast and
  // multicast routes do not count.
  bool default_route = false;  // a /0 among them, IPv4 or IPv6
  bool any_route = false;
};

std::expected<LinkFacts, std::string> read_link_facts(std::string_view name);

// The routing rules of one family (AF_INET or AF_INET6) that look up
// `table`, and those that look up main with suppress_prefixlength 0: what
// wg-quick adds for a full tunnel.
struct RuleCounts {
  int to_table = 0;
  int suppress_main = 0;
};
std::expected<RuleCounts, std::string> count_rules(unsigned char family, std::uint32_t table);

}  // namespace qv
