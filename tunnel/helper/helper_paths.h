#pragma once

namespace qv {

// Everything the helper acts on is fixed here; its caller names none of it.
// wg-quick takes the interface name from the configuration file's base name.
inline constexpr const char* kHelperInterface = "quarvelin-vpn";
inline constexpr const char* kHelperRunDir = "/run/quarvelin-vpn";
inline constexpr const char* kHelperConfName = "quarvelin-vpn.conf";
inline constexpr const char* kHelperConfPath = "/run/quarvelin-vpn/quarvelin-vpn.conf";
// Held (flock) by the helper for the whole of every verb, so two runs never
// interleave.
inline constexpr const char* kHelperLockName = "lock";
// What the helper has set up; readable by every user, so the program can tell
// without privileges (see helper_record.h).
inline constexpr const char* kHelperRecordName = "state";
inline constexpr const char* kHelperRecordPath = "/run/quarvelin-vpn/state";
// /etc/resolv.conf as it was before the helper replaced it, and as the helper
// wrote it, for a restore byte for byte.
inline constexpr const char* kResolvSavedName = "resolv.conf.before";
inline constexpr const char* kResolvOursName = "resolv.conf.ours";
// The kill switch: one nftables table of our own.
inline constexpr const char* kKillSwitchFamily = "inet";
inline constexpr const char* kKillSwitchTable = "quarvelin_vpn";
// The only programs it runs are found here, never through its caller's PATH.
inline constexpr const char* kHelperSearchPath = "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

}  // namespace qv
