#include "tunnel/helper/kill_switch.h"

#include "tunnel/helper/helper_paths.h"
#include "tunnel/wg_quick/net_text.h"

namespace qv {
namespace {

std::string table_name() { return std::string(kKillSwitchFamily) + " " + kKillSwitchTable; }

// "ip" or "ip6": the match keyword for an address of that family.
const char* family_of(const std::string& address) { return is_inet6_address(address) ? "ip6" : "ip"; }

// One chain. `out` picks the direction: the interface and address matches,
// and the port that is the far side's.
std::string chain(const KillSwitchPlan& plan, bool out) {
  const std::string dev = out ? "oifname" : "iifname";
  const std::string far_addr = out ? "daddr" : "saddr";
  const std::string far_port = out ? "dport" : "sport";
  const std::string near_port = out ? "sport" : "dport";
  std::string c;
  c += "  chain " + std::string(out ? "output" : "input") + " {\n";
  c += "    type filter hook " + std::string(out ? "output" : "input") + " priority filter; policy drop;\n";
  c += "    " + dev + " \"lo\" accept\n";
  c += "    " + dev + " \"" + kHelperInterface + "\" accept\n";
  c += "    " + std::string(family_of(plan.endpoint_ip)) + " " + far_addr + " " + plan.endpoint_ip + " udp " + far_port +
       " " + std::to_string(plan.endpoint_port) + " accept\n";
  // DHCP: the client's port on our side, the server's on the far side.
  c += "    meta nfproto ipv4 udp " + near_port + " 68 udp " + far_port + " 67 accept\n";
  c += "    meta nfproto ipv6 udp " + near_port + " 546 udp " + far_port + " 547 accept\n";
  c += "    icmpv6 type { nd-router-solicit, nd-router-advert, nd-neighbor-solicit, nd-neighbor-advert, nd-redirect }"
       " accept\n";
  c += "  }\n";
  return c;
}

}  // namespace

std::string kill_switch_script(const KillSwitchPlan& plan) {
  // Adding first makes the delete valid whether or not a table was there;
  // nft applies the whole file as one transaction.
  return "add table " + table_name() + "\n" + "delete table " + table_name() + "\n" + "table " + table_name() +
         " {\n" + chain(plan, true) + chain(plan, false) + "}\n";
}

std::string kill_switch_removal_script() { return "delete table " + table_name() + "\n"; }

}  // namespace qv
