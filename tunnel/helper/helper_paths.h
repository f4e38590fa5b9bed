#pragma once

namespace qv {

// Everything the helper acts on is fixed here; its caller names none of it.
// wg-quick takes the interface name from the configuration file's base name.
inline constexpr const char* kHelperInterface = "quarvelin-vpn";
inline constexpr const char* kHelperRunDir = "/run/quarvelin-vpn";
inline constexpr const char* kHelperConfName = "quarvelin-vpn.conf";
inline constexpr const char* kHelperConfPath = "/run/quarvelin-vpn/quarvelin-vpn.conf";
// The only programs it runs are found here, never through its caller's PATH.
inline constexpr const char* kHelperSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

}  // namespace qv
