#pragma once
#include <expected>
#include <string>
#include <vector>

#include "tunnel/helper/run_folder.h"

namespace qv {

// DNS through the tunnel, with what the machine has: systemd-resolved (the
// tunnel link gets the servers and the "~." routing domain, so every query
// goes to them), else resolvconf, else /etc/resolv.conf replaced (and kept,
// byte for byte, to be put back).
struct DnsSettings {
  std::vector<std::string> servers;
  std::vector<std::string> search;
};

// Which way applies here: "resolved", "resolvconf:NAME" or "file". The
// helper records it before apply_dns changes anything, so a run killed
// part-way can still be undone.
std::string choose_dns_method();

// Applies the settings the chosen way; the tunnel interface must exist.
std::expected<void, std::string> apply_dns(const RunFolder& folder, const std::string& method, const DnsSettings& dns);

// Undoes what apply_dns did (or may have done, if it was cut short). For a
// replaced /etc/resolv.conf: the old bytes go back when the file still holds
// ours; a file someone has changed since is left as it is.
std::expected<void, std::string> undo_dns(const RunFolder& folder, const std::string& method);

}  // namespace qv
