#include "tunnel/windows_service/contract.h"

#include <sys/stat.h>

#include "platform/locked.h"

namespace qv {
namespace {

Locked<std::string> g_program{"C:\\Program Files\\WireGuard\\wireguard.exe"};
Locked<std::string> g_conf{"C:\\ProgramData\\quarvelin-vpn\\quarvelin-vpn.conf"};

}  // namespace

std::string wireguard_program() { return g_program.get(); }
std::string tunnel_conf_path() { return g_conf.get(); }
void set_wireguard_program(std::string path) { g_program.set(std::move(path)); }
void set_tunnel_conf_path(std::string path) { g_conf.set(std::move(path)); }

bool wireguard_installed() {
  struct stat st;
  return ::stat(wireguard_program().c_str(), &st) == 0;
}

std::vector<std::string> service_query_args() { return {"query", kTunnelServiceName}; }
std::vector<std::string> service_stop_args() { return {"stop", kTunnelServiceName}; }
std::vector<std::string> service_start_args() { return {"start", kTunnelServiceName}; }
std::vector<std::string> remove_tunnel_args() { return {"/removetunnelservice", kTunnelName}; }

}  // namespace qv
