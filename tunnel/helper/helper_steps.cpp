/*
 * Runs helper steps as child processes and turns each outcome into a single message for the user.
 * It also checks whether a program exists on the helper's fixed search path. run_step reports, in
 * this order: a failure to start, death by a signal, wg-quick's own words, and finally the exit
 * code.
 */
#include "tunnel/helper/helper_steps.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "tunnel/exit_status.h"
#include "tunnel/helper/helper_paths.h"
#include "tunnel/helper/wg_quick_messages.h"
#include "tunnel/process.h"

namespace qv {

std::string signal_name(int sig) {
  // sigabbrev_np gives the name without the SIG prefix, or null for a number that has none.
  if (const char* abbrev = ::sigabbrev_np(sig)) return std::string("SIG") + abbrev;
  return "signal " + std::to_string(sig);
}

std::expected<void, std::string> run_step(const std::string& program, const std::vector<std::string>& args,
                                          std::string_view input) {
  // Empty input means no standard input is fed, so an empty text can never be piped.
  auto run = input.empty() ? run_process(program, args) : run_process_with_input(program, args, input);
  if (!run) return std::unexpected("cannot run " + program + ": " + run.error());
  if (run->exit_code == 0) return {};
  // Names the program with its first argument, for example "wg-quick up".
  const std::string what = program + (args.empty() ? "" : " " + args.front());
  // Whatever it printed last was written before it was stopped and says
  // nothing about why it stopped.
  if (run->signal != 0) return std::unexpected(what + " was killed by " + signal_name(run->signal) + " part-way");
  // An empty result from wg_quick_failure_text falls back to the exit code.
  std::string why = wg_quick_failure_text(run->err);
  if (why.empty()) why = what + " failed (" + exit_status_text(run->exit_code) + ")";
  return std::unexpected(why);
}

bool have_program(std::string_view program) {
  std::string_view dirs = kHelperSearchPath;
  while (!dirs.empty()) {
    // On the last entry find returns npos, so substr takes the rest and the loop stops after it.
    const size_t colon = dirs.find(':');
    const std::string candidate = std::string(dirs.substr(0, colon)) + "/" + std::string(program);
    struct stat st{};
    // Only a regular file this process may execute counts; a directory of that name does not.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) break;
    dirs.remove_prefix(colon + 1);
  }
  return false;
}

}  // namespace qv
