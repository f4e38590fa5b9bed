#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A PowerShell single-quoted string: nothing in it is expanded (no $variable,
// no `escape, no $(subexpression)); a quote inside is written twice. PowerShell
// reads the typographic single quotes (U+2018..U+201B) as quotes too, so they
// are doubled as well.
std::string powershell_quote(std::string_view text);

// The script that runs `program` elevated (the UAC prompt) with `args`, waits
// for it and exits with its exit code. Start-Process joins the argument list
// with blanks into one command line, so each argument is first quoted for the
// Windows command-line rules and then written as a PowerShell string.
std::string elevated_run_script(std::string_view program, const std::vector<std::string>& args);

// The command cmd.exe runs for the install: the install, and only when it
// succeeded the start type "on demand".
std::string install_command(std::string_view program, std::string_view conf_path);

// The script that runs install_command elevated through cmd.exe; one prompt
// for both steps. cmd is given "/s /c" and the command wrapped in one more
// pair of quotes, which it takes off whole: without them it would strip the
// first and the last quote of the command and split the program's path at
// its first blank ("C:\Program").
std::string elevated_install_script(std::string_view program, std::string_view conf_path);

// How powershell is started with a script: no profile, no prompts, the script
// as the one argument after -Command.
std::vector<std::string> powershell_args(std::string script);

}  // namespace qv
