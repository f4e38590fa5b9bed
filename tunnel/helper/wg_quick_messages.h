#pragma once
#include <string>
#include <string_view>

namespace qv {

// What a failed wg-quick run said that a user can act on: its standard error
// without the echo of every command it ran ("[#] …"), its notes ("[!] …"),
// the userspace implementation's boxed banner, and the kernel's "Unknown
// device type" that only means it fell back to that implementation. Anything
// that looks like a key is blanked out. Lines are joined with "\n".
std::string wg_quick_failure_text(std::string_view stderr_bytes);

// Every run of 32 or more base64 characters (a WireGuard key is 44) replaced
// by "(key hidden)".
std::string hide_keys(std::string_view text);

}  // namespace qv
