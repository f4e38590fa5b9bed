#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace qv {

// Runs one of the programs the helper is allowed to run (found on its own
// fixed search path), with `input` on standard input when given. The error
// is what the user is told: what the program said (wg-quick's noise left
// out, keys hidden), that it was killed and by which signal, or its exit code.
std::expected<void, std::string> run_step(const std::string& program, const std::vector<std::string>& args,
                                          std::string_view input = {});

// Whether `program` is on the helper's search path.
bool have_program(std::string_view program);

// "SIGTERM", or "signal N" for a number without a name.
std::string signal_name(int sig);

}  // namespace qv
