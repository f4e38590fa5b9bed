#pragma once
#include <string>
#include <vector>

namespace qv {

// The fixed names of the WireGuard tunnel and its service.
inline constexpr const char* kTunnelName = "quarvelin-vpn";
inline constexpr const char* kTunnelServiceName = "WireGuardTunnel$quarvelin-vpn";

// The programs that stand between us and the service manager, found through
// the ordinary executable search.
inline constexpr const char* kServiceControlProgram = "sc";
inline constexpr const char* kPowerShellProgram = "powershell";

// The WireGuard program and the configuration file. Compiled in; only the
// test driver replaces them (before any command runs).
std::string wireguard_program();
std::string tunnel_conf_path();
void set_wireguard_program(std::string path);
void set_tunnel_conf_path(std::string path);

// WireGuard for Windows counts as installed when the metadata of its program
// can be read; the program itself is never run directly.
bool wireguard_installed();

// Arguments of the three `sc` runs on the tunnel service.
std::vector<std::string> service_query_args();
std::vector<std::string> service_stop_args();
std::vector<std::string> service_start_args();

// Arguments of the elevated removal: what the WireGuard program is given.
std::vector<std::string> remove_tunnel_args();

}  // namespace qv
