/*
 * Holds the WireGuard program path and the tunnel configuration path as process-wide settings
 * behind one mutex, with setters that override the defaults. Also builds the argument lists for
 * querying, stopping and starting the tunnel service and for removing the tunnel.
 */
#include "tunnel/contract.h"

#include <sys/stat.h>

#include <mutex>

namespace qv {
namespace {

std::mutex g_paths_mu;
std::string g_program = "C:\\Program Files\\WireGuard\\wireguard.exe";
std::string g_conf = "C:\\ProgramData\\quarvelin-vpn\\quarvelin-vpn.conf";

}  // namespace

// Returns a copy taken under the lock, so a concurrent setter never yields a half-replaced string.
std::string wireguard_program() {
  std::lock_guard lock(g_paths_mu);
  return g_program;
}

std::string tunnel_conf_path() {
  std::lock_guard lock(g_paths_mu);
  return g_conf;
}

void set_wireguard_program(std::string path) {
  std::lock_guard lock(g_paths_mu);
  g_program = std::move(path);
}

void set_tunnel_conf_path(std::string path) {
  std::lock_guard lock(g_paths_mu);
  g_conf = std::move(path);
}

// Counts as installed whenever stat succeeds on the current program path; what the file is is not
// checked.
bool wireguard_installed() {
  struct stat st;
  return ::stat(wireguard_program().c_str(), &st) == 0;
}

std::vector<std::string> service_query_args() { return {"query", kTunnelServiceName}; }
std::vector<std::string> service_stop_args() { return {"stop", kTunnelServiceName}; }
std::vector<std::string> service_start_args() { return {"start", kTunnelServiceName}; }
std::vector<std::string> remove_tunnel_args() { return {"/removetunnelservice", kTunnelName}; }

}  // namespace qv
