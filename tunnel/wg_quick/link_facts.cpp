/*
 * Asks the kernel over rtnetlink about one named interface, its routes and the policy-routing
 * rules. read_link_facts dumps every link to find the name. Only if the name is found does it dump
 * the IPv4 and IPv6 routes and rules, then mark routes through that interface that sit in a table
 * some rule sends to. count_rules dumps one family's rules and counts those to a given table and
 * those to main with suppress_prefixlen 0. dump is the shared request-and-answer loop for all of
 * them.
 */
#include "tunnel/wg_quick/link_facts.h"

#include <linux/fib_rules.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <system_error>
#include <vector>

namespace qv {
namespace {

std::string os_text(int err) { return std::system_category().message(err); }

// Closes the descriptor when it leaves scope, so every early return releases the socket.
struct Socket {
  int fd = -1;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

struct RouteSeen {
  std::uint32_t table;
  int oif;
  unsigned dst_len;
};

// Walks the attributes of one message.
void each_attribute(const rtattr* rta, int len, const std::function<void(const rtattr*)>& visit) {
  // RTA_OK stops at a truncated attribute or when len runs out, so a short message ends the walk
  // without reading past it.
  for (; RTA_OK(rta, len); rta = RTA_NEXT(rta, len)) visit(rta);
}

// Sends one dump request and hands every answer message to `visit` until
// the kernel says it is done.
std::expected<void, std::string> dump(int fd, std::uint16_t type, const void* body, size_t body_len,
                                      const std::function<void(const nlmsghdr*)>& visit) {
  // Shared by every call, so each request gets a sequence number of its own and the answers can be
  // matched to it.
  static std::atomic<std::uint32_t> seq{0};
  // The request body must fit in 64 bytes; the ifinfomsg, rtmsg and fib_rule_hdr sent here all do.
  alignas(nlmsghdr) char request[NLMSG_SPACE(64)] = {};
  auto* hdr = reinterpret_cast<nlmsghdr*>(request);
  hdr->nlmsg_len = static_cast<std::uint32_t>(NLMSG_LENGTH(body_len));
  hdr->nlmsg_type = type;
  hdr->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  hdr->nlmsg_seq = ++seq;
  std::memcpy(NLMSG_DATA(hdr), body, body_len);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, request, hdr->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return std::unexpected(os_text(errno));
  }
  // One recv returns one datagram, which may hold several messages; the loop repeats until DONE or
  // an error arrives.
  std::vector<char> buf(1 << 16);
  while (true) {
    const ssize_t got = ::recv(fd, buf.data(), buf.size(), 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_text(errno));
    }
    int left = static_cast<int>(got);
    for (auto* msg = reinterpret_cast<const nlmsghdr*>(buf.data()); NLMSG_OK(msg, left); msg = NLMSG_NEXT(msg, left)) {
      // Messages answering some other request are skipped.
      if (msg->nlmsg_seq != hdr->nlmsg_seq) continue;
      if (msg->nlmsg_type == NLMSG_DONE) return {};
      if (msg->nlmsg_type == NLMSG_ERROR) {
        const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(msg));
        // An error message carrying 0 is an acknowledgement and ends the dump cleanly.
        if (err->error == 0) return {};
        // The kernel reports failure as a negated errno.
        return std::unexpected(os_text(-err->error));
      }
      visit(msg);
    }
  }
}

void read_link(const nlmsghdr* msg, std::string_view name, LinkFacts& facts) {
  const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(msg));
  std::string ifname;
  std::string kind;
  each_attribute(IFLA_RTA(info), static_cast<int>(IFLA_PAYLOAD(msg)), [&](const rtattr* rta) {
    if (rta->rta_type == IFLA_IFNAME) ifname = static_cast<const char*>(RTA_DATA(rta));
    if (rta->rta_type == IFLA_LINKINFO) {
      // IFLA_LINKINFO nests its own attributes; the link type's name is under IFLA_INFO_KIND.
      each_attribute(static_cast<const rtattr*>(RTA_DATA(rta)), static_cast<int>(RTA_PAYLOAD(rta)),
                     [&](const rtattr* sub) {
                       if (sub->rta_type == IFLA_INFO_KIND) kind = static_cast<const char*>(RTA_DATA(sub));
                     });
    }
  });
  // The dump lists every link, and only the one whose name matches exactly fills the facts.
  if (ifname != name) return;
  facts.exists = true;
  facts.ifindex = info->ifi_index;
  facts.admin_up = (info->ifi_flags & IFF_UP) != 0;
  facts.kind = kind;
}

void read_route(const nlmsghdr* msg, std::vector<RouteSeen>& routes) {
  const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(msg));
  // Only unicast routes count; local, broadcast and other route types are skipped.
  if (rt->rtm_type != RTN_UNICAST) return;
  // Every IPv6 interface gets a link-local route of the kernel's own; it
  // carries nothing of the tunnel's.
  if (rt->rtm_family == AF_INET6 && rt->rtm_protocol == RTPROT_KERNEL) return;
  // rtm_table holds only 8 bits, so an RTA_TABLE attribute overrides it when present. oif stays 0
  // without RTA_OIF and so matches no interface, whose indexes are positive.
  RouteSeen seen{rt->rtm_table, 0, rt->rtm_dst_len};
  each_attribute(RTM_RTA(rt), static_cast<int>(RTM_PAYLOAD(msg)), [&](const rtattr* rta) {
    if (rta->rta_type == RTA_TABLE) std::memcpy(&seen.table, RTA_DATA(rta), sizeof seen.table);
    if (rta->rta_type == RTA_OIF) std::memcpy(&seen.oif, RTA_DATA(rta), sizeof seen.oif);
  });
  routes.push_back(seen);
}

struct RuleSeen {
  std::uint32_t table;
  std::uint32_t suppress_prefixlen;  // 0xffffffff when not set
};

std::optional<RuleSeen> read_rule(const nlmsghdr* msg) {
  const auto* rule = static_cast<const fib_rule_hdr*>(NLMSG_DATA(msg));
  // Only rules that send lookups to a table are kept; other actions cannot route through the
  // tunnel.
  if (rule->action != FR_ACT_TO_TBL) return std::nullopt;
  RuleSeen seen{rule->table, 0xffffffffu};
  // The rule's attributes start right after the header, padded to netlink alignment.
  const auto* first = reinterpret_cast<const rtattr*>(reinterpret_cast<const char*>(rule) + NLMSG_ALIGN(sizeof *rule));
  each_attribute(first, static_cast<int>(msg->nlmsg_len - NLMSG_LENGTH(sizeof *rule)), [&](const rtattr* rta) {
    if (rta->rta_type == FRA_TABLE) std::memcpy(&seen.table, RTA_DATA(rta), sizeof seen.table);
    if (rta->rta_type == FRA_SUPPRESS_PREFIXLEN) {
      std::memcpy(&seen.suppress_prefixlen, RTA_DATA(rta), sizeof seen.suppress_prefixlen);
    }
  });
  return seen;
}

std::expected<void, std::string> dump_rules(int fd, unsigned char family, const std::function<void(RuleSeen)>& visit) {
  fib_rule_hdr rule_req{};
  rule_req.family = family;
  auto r = dump(fd, RTM_GETRULE, &rule_req, sizeof rule_req, [&](const nlmsghdr* m) {
    if (auto seen = read_rule(m)) visit(*seen);
  });
  if (!r) return std::unexpected("cannot list the routing rules: " + r.error());
  return {};
}

}  // namespace

std::expected<LinkFacts, std::string> read_link_facts(std::string_view name) {
  Socket sock{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
  if (sock.fd < 0) return std::unexpected("cannot open an rtnetlink socket: " + os_text(errno));

  LinkFacts facts;
  ifinfomsg link_req{};
  link_req.ifi_family = AF_UNSPEC;
  if (auto r = dump(sock.fd, RTM_GETLINK, &link_req, sizeof link_req,
                    [&](const nlmsghdr* m) { read_link(m, name, facts); });
      !r) {
    return std::unexpected("cannot list the network interfaces: " + r.error());
  }
  // When no link has the name, routes and rules are not asked for.
  if (!facts.exists) return facts;

  std::vector<RouteSeen> routes;
  // Main is counted as reached even if no rule listing names it.
  std::set<std::uint32_t> ruled_tables{RT_TABLE_MAIN};
  // Routes and rules are asked for once per family.
  for (unsigned char family : {AF_INET, AF_INET6}) {
    rtmsg route_req{};
    route_req.rtm_family = family;
    if (auto r = dump(sock.fd, RTM_GETROUTE, &route_req, sizeof route_req,
                      [&](const nlmsghdr* m) { read_route(m, routes); });
        !r) {
      return std::unexpected("cannot list the routes: " + r.error());
    }
    if (auto r = dump_rules(sock.fd, family, [&](RuleSeen rule) { ruled_tables.insert(rule.table); }); !r) {
      return std::unexpected(r.error());
    }
  }
  for (const RouteSeen& route : routes) {
    // A route counts only through this interface, outside the local table, and in a table some
    // rule sends to. A table filled but never pointed to by a rule carries no traffic.
    if (route.oif != facts.ifindex || route.table == RT_TABLE_LOCAL || !ruled_tables.contains(route.table)) continue;
    facts.any_route = true;
    if (route.dst_len == 0) facts.default_route = true;
  }
  return facts;
}

std::expected<RuleCounts, std::string> count_rules(unsigned char family, std::uint32_t table) {
  Socket sock{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
  if (sock.fd < 0) return std::unexpected("cannot open an rtnetlink socket: " + os_text(errno));
  RuleCounts counts;
  auto r = dump_rules(sock.fd, family, [&](RuleSeen rule) {
    if (rule.table == table) ++counts.to_table;
    // A rule to main with suppress_prefixlen 0 lets main answer for any route except default
    // routes.
    if (rule.table == RT_TABLE_MAIN && rule.suppress_prefixlen == 0) ++counts.suppress_main;
  });
  if (!r) return std::unexpected(r.error());
  return counts;
}

}  // namespace qv
