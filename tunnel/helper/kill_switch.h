#pragma once
#include <cstdint>
#include <string>

namespace qv {

// What the kill switch lets through besides the tunnel itself.
struct KillSwitchPlan {
  std::string endpoint_ip;  // the peer's address, IPv4 or IPv6
  std::uint16_t endpoint_port = 0;
};

// The nftables script (for `nft -f -`) that puts our table in place in one
// transaction, replacing the one loaded before if any, so there is never a
// moment without it. Within it, in and out, IPv4 and IPv6 alike, only this
// passes: loopback; everything on the tunnel interface; WireGuard's own
// packets to and from the endpoint; DHCPv4, DHCPv6 and IPv6 neighbour
// discovery. Everything else is dropped, DNS included: queries to the
// configured servers pass through the tunnel like all else, and a way for
// them around it would, once the tunnel is gone, send every name the user
// looks up out in the clear.
std::string kill_switch_script(const KillSwitchPlan& plan);

// The script that removes the table, for `nft -f -`.
std::string kill_switch_removal_script();

}  // namespace qv
