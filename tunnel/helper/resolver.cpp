#include "tunnel/helper/resolver.h"

#include <fcntl.h>
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <system_error>

#include "platform/private_file.h"
#include "tunnel/helper/helper_paths.h"
#include "tunnel/helper/helper_steps.h"

namespace qv {
namespace {

constexpr const char* kResolvConf = "/etc/resolv.conf";
constexpr const char* kResolvedRunDir = "/run/systemd/resolve";
// Debian's resolvconf orders interfaces by the patterns in this file; a name
// matching an early pattern ("tun*") wins over the physical link's.
constexpr const char* kDebianInterfaceOrder = "/etc/resolvconf/interface-order";
constexpr const char* kResolvconfPrefix = "resolvconf:";

std::string os_text(int err) { return std::system_category().message(err); }

bool is_dir(const char* path) {
  struct stat st{};
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// The first pattern of the form "NAME*" in Debian's interface order, as a
// prefix for our name ("tun." for "tun*"); empty when there is none.
std::string debian_resolvconf_prefix() {
  std::ifstream order(kDebianInterfaceOrder);
  std::string line;
  while (std::getline(order, line)) {
    if (line.size() < 2 || line.back() != '*') continue;
    const std::string stem = line.substr(0, line.size() - 1);
    bool plain = true;
    for (char c : stem) {
      plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-');
    }
    if (plain) return stem + ".";
  }
  return {};
}

std::string resolv_conf_text(const DnsSettings& dns) {
  std::string text = "# Written by Quarvelin VPN while its tunnel is up; the file before it comes back\n"
                     "# when the tunnel goes down.\n";
  for (const std::string& server : dns.servers) text += "nameserver " + server + "\n";
  if (!dns.search.empty()) {
    text += "search";
    for (const std::string& domain : dns.search) text += " " + domain;
    text += "\n";
  }
  return text;
}

std::expected<std::string, std::string> read_resolv_conf() {
  std::ifstream in(kResolvConf, std::ios::binary);
  if (!in) return std::unexpected(std::string(kResolvConf) + ": " + os_text(errno));
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::unexpected(std::string(kResolvConf) + ": cannot read it");
  return text;
}

// In place, not by renaming a new file over it: /etc/resolv.conf may be a
// bind mount (as in a network namespace), which a rename cannot replace.
std::expected<void, std::string> overwrite_resolv_conf(std::string_view text) {
  const int fd = ::open(kResolvConf, O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(kResolvConf) + ": " + os_text(errno));
  int err = write_all(fd, text);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return std::unexpected(std::string(kResolvConf) + ": " + os_text(err));
  return {};
}

std::expected<void, std::string> replace_resolv_conf(const RunFolder& folder, const DnsSettings& dns) {
  auto before = read_resolv_conf();
  if (!before) return std::unexpected(before.error());
  const std::string ours = resolv_conf_text(dns);
  // Both copies first: from here on, a run that dies can put the old file back.
  if (auto saved = write_run_file(folder, kResolvSavedName, *before, 0600); !saved) return saved;
  if (auto saved = write_run_file(folder, kResolvOursName, ours, 0600); !saved) return saved;
  return overwrite_resolv_conf(ours);
}

std::expected<void, std::string> restore_resolv_conf(const RunFolder& folder) {
  const auto before = read_run_file(folder, kResolvSavedName);
  const auto ours = read_run_file(folder, kResolvOursName);
  std::expected<void, std::string> done;
  if (before && ours) {
    auto now = read_resolv_conf();
    if (now && *now == *ours) done = overwrite_resolv_conf(*before);
  }
  if (done) {
    remove_run_file(folder, kResolvOursName);
    remove_run_file(folder, kResolvSavedName);
  }
  return done;
}

}  // namespace

std::string choose_dns_method() {
  if (have_program("resolvectl") && is_dir(kResolvedRunDir)) return "resolved";
  if (have_program("resolvconf")) return kResolvconfPrefix + debian_resolvconf_prefix() + kHelperInterface;
  return "file";
}

std::expected<void, std::string> apply_dns(const RunFolder& folder, const std::string& method, const DnsSettings& dns) {
  if (method == "resolved") {
    std::vector<std::string> servers{"dns", kHelperInterface};
    servers.insert(servers.end(), dns.servers.begin(), dns.servers.end());
    if (auto r = run_step("resolvectl", servers); !r) return r;
    // "~." routes every name to these servers, not only the search domains.
    std::vector<std::string> domains{"domain", kHelperInterface, "~."};
    domains.insert(domains.end(), dns.search.begin(), dns.search.end());
    return run_step("resolvectl", domains);
  }
  if (method.starts_with(kResolvconfPrefix)) {
    const std::string name = method.substr(std::string_view(kResolvconfPrefix).size());
    std::string text;
    for (const std::string& server : dns.servers) text += "nameserver " + server + "\n";
    if (!dns.search.empty()) {
      text += "search";
      for (const std::string& domain : dns.search) text += " " + domain;
      text += "\n";
    }
    // openresolv: metric 0 and exclusive, so only these servers are used.
    // Debian's resolvconf (known by its interface order; other packages may
    // make /etc/resolvconf too) has neither option: that order does it.
    std::vector<std::string> args{"-a", name};
    if (::access(kDebianInterfaceOrder, F_OK) != 0) args.insert(args.end(), {"-m", "0", "-x"});
    return run_step("resolvconf", args, text);
  }
  return replace_resolv_conf(folder, dns);
}

std::expected<void, std::string> undo_dns(const RunFolder& folder, const std::string& method) {
  if (method.empty()) return {};
  if (method == "resolved") {
    // With the interface gone, systemd-resolved has forgotten it already.
    if (::if_nametoindex(kHelperInterface) == 0) return {};
    return run_step("resolvectl", {"revert", kHelperInterface});
  }
  if (method.starts_with(kResolvconfPrefix)) {
    return run_step("resolvconf", {"-d", method.substr(std::string_view(kResolvconfPrefix).size()), "-f"});
  }
  return restore_resolv_conf(folder);
}

}  // namespace qv
