#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A PowerShell double-quoted string: the text with every double quote doubled.
std::string powershell_quote(std::string_view text);

// The script that runs `program` elevated (the UAC prompt) with `args`, waits
// for it and exits with its exit code.
std::string elevated_run_script(std::string_view program, const std::vector<std::string>& args);

// The script that installs the tunnel service from `conf_path` elevated and,
// only when that succeeded, sets it to start on demand; one prompt for both.
std::string elevated_install_script(std::string_view program, std::string_view conf_path);

// How powershell is started with a script: no profile, no prompts, the script
// as the one argument after -Command.
std::vector<std::string> powershell_args(std::string script);

}  // namespace qv
