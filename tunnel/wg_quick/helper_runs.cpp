/*
 * Chooses the helper program and the way it is started, then runs it. tunnel_helper_path prefers a
 * non-empty override, then the path fixed at build time when it is an executable regular file,
 * then qv-tunnel-helper beside our own executable. The elevation rule and the override are global
 * state read on every run. run_helper_privileged starts the helper directly or through pkexec and
 * turns pkexec's own failures into user text; helper_status_view runs the status verb without
 * elevation.
 */
#include "tunnel/wg_quick/helper_runs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string_view>
#include <system_error>
#include <filesystem>
#include <vector>

#include "platform/locked.h"
#include "platform/unicode_space.h"
#include "platform/utf8.h"
#include "tunnel/exit_status.h"

#ifndef QV_TUNNEL_HELPER_PATH
#error "QV_TUNNEL_HELPER_PATH must name the installed tunnel helper"
#endif

namespace qv {
namespace {

Locked<std::string> g_helper_override;
std::atomic<HelperElevation> g_elevation{HelperElevation::Auto};

// pkexec's own exits: the user dismissed the prompt, or polkit said no (or
// could not ask). Everything else is the helper's exit code.
constexpr std::uint32_t kPkexecDismissed = 126;
constexpr std::uint32_t kPkexecNotAuthorised = 127;

// What is missing when pkexec cannot even ask, said the way the missing
// wg-quick is: what to install or start.
constexpr const char* kNoPkexec =
    "install polkit first (the pkexec package provides pkexec, which asks for the rights to bring the tunnel up)";
constexpr const char* kNoPolkitService =
    "polkit is not running, so pkexec cannot ask for the rights to bring the tunnel up: start it "
    "(systemctl start polkit; the polkitd package provides it)";
// pkexec's words when the polkit service cannot be reached.
constexpr std::string_view kNoAuthority = "Error getting authority";

bool is_executable_file(const std::string& path) {
  struct stat st{};
  // stat follows symlinks, so a link to a regular file counts. access tests execute rights for the
  // real user.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string beside_our_executable(const char* name) {
  char self[PATH_MAX];
  // readlink writes no terminator, so one byte is kept free for it. On an error or an empty result
  // the path is empty, and the caller skips it.
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return {};
  self[n] = '\0';
  return (std::filesystem::path(self).parent_path() / name).string();
}

std::string trimmed(const std::string& bytes) { return std::string(trim_unicode_space(utf8_lossy(bytes))); }

}  // namespace

std::string tunnel_helper_path() {
  // An empty override means none is set.
  if (std::string chosen = g_helper_override.get(); !chosen.empty()) return chosen;
  if (is_executable_file(QV_TUNNEL_HELPER_PATH)) return QV_TUNNEL_HELPER_PATH;
  if (std::string local = beside_our_executable("qv-tunnel-helper"); !local.empty() && is_executable_file(local)) {
    return local;
  }
  // The fixed path is returned even when missing, so the failed run reports the problem.
  return QV_TUNNEL_HELPER_PATH;  // missing: the run says so
}

void set_tunnel_helper_path(std::string path) { g_helper_override.set(std::move(path)); }
void set_helper_elevation(HelperElevation how) { g_elevation.store(how); }

bool helper_through_pkexec(HelperElevation how, uid_t euid) {
  switch (how) {
    case HelperElevation::Pkexec: return true;
    case HelperElevation::Direct: return false;
    case HelperElevation::Auto: break;
  }
  // Under Auto, only an effective user of 0 runs the helper directly.
  return euid != 0;
}

bool helper_through_pkexec() { return helper_through_pkexec(g_elevation.load(), ::geteuid()); }

std::expected<ProcessResult, std::string> run_helper_privileged(std::string_view verb, std::string_view input) {
  const std::string helper = tunnel_helper_path();
  if (!helper_through_pkexec()) {
    auto run = run_process_with_input(helper, {std::string(verb)}, input);
    if (!run) return std::unexpected("cannot run the tunnel helper " + helper + ": " + run.error());
    return run;
  }
  // pkexec takes the program's absolute path and hands our standard input on.
  auto run = run_process_with_input("pkexec", {helper, std::string(verb)}, input);
  if (!run) {
    // A failed start whose message is the system's text for ENOENT is taken to mean pkexec itself
    // was not found.
    if (run.error() == std::system_category().message(ENOENT)) return std::unexpected(std::string(kNoPkexec));
    return std::unexpected("elevation declined or failed: " + run.error());
  }
  if (run->exit_code == kPkexecDismissed || run->exit_code == kPkexecNotAuthorised) {
    // pkexec's standard error holding kNoAuthority means polkit could not be reached, whichever of
    // the two codes came back.
    if (run->err.find(kNoAuthority) != std::string::npos) return std::unexpected(std::string(kNoPolkitService));
    std::string why = trimmed(run->err);
    // When pkexec printed nothing, the code alone picks the words.
    if (why.empty()) why = run->exit_code == kPkexecDismissed ? "the request was dismissed" : "not authorised";
    return std::unexpected("elevation declined or failed: " + why);
  }
  return run;
}

std::expected<TunnelView, std::string> helper_status_view() {
  auto run = run_process(tunnel_helper_path(), {"status"});
  if (!run) return std::unexpected(run.error());
  // Exit 0 and exit 1 both carry a status text; anything higher is a failure.
  if (run->exit_code > 1) return std::unexpected("status " + exit_status_text(run->exit_code));
  auto view = parse_tunnel_view_text(run->out);
  if (!view) return std::unexpected(std::string("status said nothing readable"));
  // up comes only from the exit code, not from the parsed text.
  view->up = run->exit_code == 0;
  return *view;
}

}  // namespace qv
