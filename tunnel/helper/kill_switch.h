#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// What the kill switch lets through besides the tunnel itself.
struct KillSwitchPlan {
  std::string endpoint_ip;  // the peer's address, IPv4 or IPv6
  std::uint16_t endpoint_port = 0;
  std::vector<std::string> dns_servers;  // IPv4 or IPv6 addresses
};

// The nftables script (for `nft -f -`) that puts our table in place in one
// transaction, replacing the one loaded before if any, so there is never a
// moment without it. Within it, in and out, IPv4 and IPv6 alike, only this
// passes: loopback; everything on the tunnel interface; WireGuard's own
// packets to and from the endpoint; DHCPv4, DHCPv6 and IPv6 neighbour
// discovery; DNS (port 53, UDP and TCP) to and from the configured servers.
// Everything else is dropped.
std::string kill_switch_script(const KillSwitchPlan& plan);

// The script that removes the table, for `nft -f -`.
std::string kill_switch_removal_script();

}  // namespace qv
