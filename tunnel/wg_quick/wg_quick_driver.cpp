#include "tunnel/wg_quick/wg_quick_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>

#include "platform/log.h"
#include "platform/unicode_space.h"
#include "platform/utf8.h"
#include "tunnel/exit_status.h"
#include "tunnel/wg_quick/conf_check.h"
#include "tunnel/wg_quick/helper_runs.h"

namespace qv {
namespace {

bool on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (true) {
    const size_t colon = dirs.find(':');
    std::string dir(dirs.substr(0, colon));
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(program);
    struct stat st{};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    dirs.remove_prefix(colon + 1);
  }
}

std::string how_helper_runs() { return helper_through_pkexec() ? "helper through pkexec" : "helper as root"; }

// What a helper run that finished badly tells the user: its own words, or
// its exit code when it had none.
std::string helper_failure(const ProcessResult& run) {
  std::string why(trim_unicode_space(utf8_lossy(run.err)));
  if (why.empty()) why = "tunnel helper failed (" + exit_status_text(run.exit_code) + ")";
  return why;
}

// Runs a privileged verb; the error is the text for the user.
std::expected<void, std::string> helper_step(std::string_view routine, std::string_view verb,
                                             std::string_view input = {}) {
  auto run = run_helper_privileged(verb, input);
  if (!run) return std::unexpected(run.error());
  if (run->exit_code != 0) {
    log_line(std::string(routine) + ": helper " + std::string(verb) + " failed (" + exit_status_text(run->exit_code) +
             ")");
    return std::unexpected(helper_failure(*run));
  }
  return {};
}

std::expected<void, std::string> software_present() {
  if (on_path("wg-quick") && on_path("wg")) return {};
  return std::unexpected(std::string("install WireGuard first (the wireguard-tools package provides wg-quick)"));
}

std::expected<void, std::string> bring_up(const std::string& conf) {
  // Before anything privileged runs: the helper checks again, but a refused
  // configuration should not even cost the user a prompt.
  if (auto refusal = wg_quick_conf_refusal(conf)) {
    log_line("wg_quick_up: " + *refusal);
    return std::unexpected(*refusal);
  }

  auto present = helper_reports_interface();
  if (!present) return std::unexpected("cannot run the tunnel helper " + tunnel_helper_path() + ": " + present.error());
  if (*present) {
    // wg-quick will not bring up an interface that exists: swap it out.
    log_line("wg_quick_up: quarvelin-vpn is up; taking it down first (" + how_helper_runs() + ")");
    if (auto down = helper_step("wg_quick_up", "down"); !down) return down;
  }

  log_line("wg_quick_up: bringing quarvelin-vpn up (" + how_helper_runs() + ")");
  if (auto up = helper_step("wg_quick_up", "up", conf); !up) return up;

  auto confirmed = helper_reports_interface();
  if (!confirmed || !*confirmed) {
    log_line("wg_quick_up: no quarvelin-vpn interface after the bring-up");
    return std::unexpected(std::string("the tunnel did not come up: wg-quick finished but there is no quarvelin-vpn interface"));
  }
  log_line("wg_quick_up: quarvelin-vpn is up");
  return {};
}

void take_down(TeardownFor) {
  // Nothing up means nothing to do, and no prompt for it.
  auto present = helper_reports_interface();
  if (!present) {
    log_line("wg_quick_down: cannot ask the tunnel helper: " + present.error());
    return;
  }
  if (!*present) return;
  log_line("wg_quick_down: taking quarvelin-vpn down (" + how_helper_runs() + ")");
  if (auto down = helper_step("wg_quick_down", "down"); !down) {
    log_line("wg_quick_down: quarvelin-vpn may still be up: " + down.error());
    return;
  }
  log_line("wg_quick_down: quarvelin-vpn is down");
}

std::expected<bool, std::string> running() { return helper_reports_interface(); }

constexpr TunnelDriver kDriver{"wg-quick", &software_present, &bring_up, &take_down, &running};

}  // namespace

const TunnelDriver& wg_quick_driver() { return kDriver; }

}  // namespace qv
