#pragma once
#include <expected>
#include <string>
#include <vector>

#include "tunnel/process.h"

namespace qv {

// Runs the WireGuard program elevated with `args` through powershell. The exit
// code is the elevated program's; an error means powershell could not start.
std::expected<ProcessResult, std::string> run_elevated(const std::vector<std::string>& args);

// Installs the tunnel service from `conf_path` elevated and sets it to start
// on demand; exit code 0 means both succeeded.
std::expected<ProcessResult, std::string> install_tunnel_elevated(const std::string& conf_path);

}  // namespace qv
