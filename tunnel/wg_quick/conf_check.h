#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace qv {

// The largest configuration we hand to wg-quick. One interface and a few
// peers take a few hundred bytes; anything near this is not a configuration.
inline constexpr size_t kMaxWgQuickConfBytes = 64 * 1024;

// Why a configuration must not reach wg-quick, or none when it may.
//
// wg-quick runs the values of PreUp, PostUp, PreDown and PostDown as shell
// commands, as root, and SaveConfig makes it write the running state back
// into the file: a configuration from a compromised or spoofed service must
// never get that far. The check is broader than wg-quick's own reading (any
// section, any letter case, blanks of any kind around the key, a key without
// a value), so nothing wg-quick would run slips through. Text that is not
// UTF-8, holds control characters other than tab and line ends, or is larger
// than kMaxWgQuickConfBytes is refused too, so that no reading of the file
// can differ from ours.
std::optional<std::string> wg_quick_conf_refusal(std::string_view conf);

}  // namespace qv
