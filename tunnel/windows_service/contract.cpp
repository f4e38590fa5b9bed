#include "tunnel/windows_service/contract.h"

#include "platform/locked.h"
#include "tunnel/windows_service/machine_paths.h"

namespace qv {
namespace {

Locked<std::string> g_program{"C:\\Program Files\\WireGuard\\wireguard.exe"};
// Empty until the test driver sets one: the machine's own path is looked up
// when it is needed, never while the program is still starting.
Locked<std::string> g_conf;

}  // namespace

std::string wireguard_program() { return g_program.get(); }
std::string tunnel_conf_path() {
  std::string path = g_conf.get();
  return path.empty() ? default_tunnel_conf_path() : path;
}
void set_wireguard_program(std::string path) { g_program.set(std::move(path)); }
void set_tunnel_conf_path(std::string path) { g_conf.set(std::move(path)); }

bool wireguard_installed() { return program_file_present(wireguard_program()); }

std::vector<std::string> service_query_args() { return {"query", kTunnelServiceName}; }
std::vector<std::string> service_stop_args() { return {"stop", kTunnelServiceName}; }
std::vector<std::string> service_start_args() { return {"start", kTunnelServiceName}; }
std::vector<std::string> remove_tunnel_args() { return {"/removetunnelservice", kTunnelName}; }

}  // namespace qv
