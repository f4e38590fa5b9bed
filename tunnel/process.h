#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// A finished child process.
struct ProcessResult {
  std::uint32_t exit_code = 0;  // 0 means success
  int signal = 0;               // POSIX: the signal that ended it (exit_code is then 128 + it); 0 when it exited
  std::string out;              // everything written to standard output
  std::string err;              // everything written to standard error
};

// Starts `program` (found through PATH; on Windows as Windows finds it: this
// program's own folder first, then the system folders, then PATH) with
// `args` passed separately (on Windows quoted into one command line, see
// windows_command_line.h), standard input closed, both outputs captured in
// full, and waits for it. An error is the operating system's text for a
// program that could not start.
std::expected<ProcessResult, std::string> run_process(const std::string& program,
                                                      const std::vector<std::string>& args);

// The same, with `input` on the child's standard input, which then ends. A
// child that stops reading early only loses the rest of the input.
std::expected<ProcessResult, std::string> run_process_with_input(const std::string& program,
                                                                 const std::vector<std::string>& args,
                                                                 std::string_view input);

}  // namespace qv
