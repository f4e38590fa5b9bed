#pragma once
#include <string>
#include <string_view>

namespace qv {

enum class HelperOption { Applied, NotAnOption, BadValue };

// The test driver's options for the privileged tunnel helper of the wg-quick
// driver (--tunnel-helper PATH, --tunnel-elevation auto|pkexec|direct,
// --tunnel-view kernel|helper-status: where it learns whether the tunnel is
// up; a stand-in helper simulates the tunnel and answers its status). Only
// the Linux build has that driver: on Windows neither is an option.
HelperOption apply_helper_option(std::string_view option, const std::string& value);

}  // namespace qv
