#include "tunnel/wg_quick/link_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/locked.h"
#include "platform/log.h"
#include "tunnel/helper/helper_paths.h"

namespace qv {
namespace {

Locked<std::expected<LinkFacts, std::string>> g_facts{std::unexpected(std::string("not read yet"))};
std::once_flag g_started;
std::atomic<bool> g_watching{false};
// One read at a time, so a slow read can never overwrite a newer one.
std::mutex g_reading;

std::expected<LinkFacts, std::string> read_and_keep() {
  std::lock_guard lock(g_reading);
  auto facts = read_link_facts(kHelperInterface);
  g_facts.set(facts);
  return facts;
}

// Opens the notification socket: interfaces, IPv4/IPv6 routes and rules.
int open_notifications() {
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return -1;
  }
  for (int group : {RTNLGRP_LINK, RTNLGRP_IPV4_ROUTE, RTNLGRP_IPV6_ROUTE, RTNLGRP_IPV4_RULE, RTNLGRP_IPV6_RULE}) {
    if (::setsockopt(fd, SOL_NETLINK, NETLINK_ADD_MEMBERSHIP, &group, sizeof group) != 0) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

void watch(int fd) {
  char buf[16384];
  for (;;) {
    // What a notification says is not read: any change is reason enough to
    // read the facts again, and an overflow (ENOBUFS) means changes were lost.
    const ssize_t got = ::recv(fd, buf, sizeof buf, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno != ENOBUFS) {
      log_line("link watch: stopped: " + std::system_category().message(errno));
      g_watching.store(false);
      return;
    }
    // A burst (wg-quick's dozen steps) is read whole before the facts are.
    pollfd more{fd, POLLIN, 0};
    while (::poll(&more, 1, 0) > 0) {
      if (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) < 0 && errno != ENOBUFS) break;
    }
    read_and_keep();
  }
}

void start() {
  const int fd = open_notifications();
  if (fd < 0) {
    log_line("link watch: cannot listen for link changes: " + std::system_category().message(errno));
  }
  // Subscribed first, read second: no change between the two goes unseen.
  read_and_keep();
  if (fd < 0) return;
  g_watching.store(true);
  std::thread(watch, fd).detach();
}

}  // namespace

std::expected<LinkFacts, std::string> watched_link_facts() {
  std::call_once(g_started, start);
  // Without notifications, every answer is read afresh.
  if (!g_watching.load()) return read_and_keep();
  return g_facts.get();
}

std::expected<LinkFacts, std::string> refresh_watched_link_facts() {
  std::call_once(g_started, start);
  return read_and_keep();
}

}  // namespace qv
