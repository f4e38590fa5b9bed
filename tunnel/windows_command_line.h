#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// One argument written so that the standard Windows command-line parser
// (CommandLineToArgvW and the C runtime) reads it back unchanged: left bare
// when it holds no blank, tab, newline, vertical tab or double quote and is
// not empty; otherwise wrapped in double quotes, each double quote escaped
// with a backslash and the backslashes before it (and before the closing
// quote) doubled.
std::string quote_windows_arg(std::string_view arg);

// The whole command line for CreateProcess: the program, then every argument,
// each quoted as above and separated by one blank.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& args);

}  // namespace qv
