#include "tunnel/wg_quick/wg_quick_driver.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "platform/locked.h"
#include "platform/log.h"
#include "platform/unicode_space.h"
#include "platform/utf8.h"
#include "tunnel/exit_status.h"
#include "tunnel/wg_quick/conf_check.h"
#include "tunnel/wg_quick/conf_reading.h"
#include "tunnel/wg_quick/helper_record.h"
#include "tunnel/wg_quick/helper_runs.h"
#include "tunnel/wg_quick/link_watch.h"
#include "tunnel/wg_quick/silent_authorisation.h"
#include "tunnel/wg_quick/tunnel_health.h"

namespace qv {
namespace {

std::atomic<bool> g_view_from_helper{false};
// The peer of the configuration this process brought up; empty when it
// brought none up (a tunnel from an earlier run is taken as it is).
Locked<std::string> g_our_peer;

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

// The tunnel now: from the link watcher and the helper's record (no process
// started), or, where a stand-in helper simulates the tunnel, from its status.
// `fresh` reads the kernel's facts again instead of the watcher's last.
std::expected<TunnelView, std::string> current_view(bool fresh = false) {
  if (g_view_from_helper.load()) return helper_status_view();
  return judge_tunnel(fresh ? refresh_watched_link_facts() : watched_link_facts(), load_helper_record());
}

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

  // The helper replaces a tunnel of ours that runs, keeping the kill switch
  // in place throughout: no teardown of our own first.
  auto before = current_view(true);
  if (!before) return std::unexpected("cannot run the tunnel helper " + tunnel_helper_path() + ": " + before.error());
  if (before->up) {
    log_line("wg_quick_up: quarvelin-vpn is up; replacing it (" + how_helper_runs() + ")");
  } else {
    log_line("wg_quick_up: bringing quarvelin-vpn up (" + how_helper_runs() + ")");
  }
  g_our_peer.set(std::string());
  if (auto up = helper_step("wg_quick_up", "up", conf); !up) return up;

  auto after = current_view(true);
  if (!after || !after->up) {
    log_line("wg_quick_up: no quarvelin-vpn interface after the bring-up");
    return std::unexpected(std::string("the tunnel did not come up: wg-quick finished but there is no quarvelin-vpn interface"));
  }
  const WgConf wg = read_wg_conf(conf);
  g_our_peer.set(wg.peers.empty() ? std::string() : wg.peers.front().public_key);
  log_line("wg_quick_up: quarvelin-vpn is up");
  return {};
}

void take_down(TeardownFor purpose) {
  // Nothing of ours set up means nothing to do, and no prompt for it.
  auto view = current_view(true);
  if (!view) {
    log_line("wg_quick_down: cannot ask the tunnel helper: " + view.error());
    return;
  }
  if (!view->up && !view->to_take_down && !view->kill_switch) return;
  if (purpose == TeardownFor::Uninstall && helper_through_pkexec()) {
    // Unattended: only where polkit lets us without asking anyone.
    if (auto allowed = authorised_without_prompt(); !allowed) {
      log_line("wg_quick_down: quarvelin-vpn left up: " + allowed.error());
      return;
    }
  }
  log_line("wg_quick_down: taking quarvelin-vpn down (" + how_helper_runs() + ")");
  auto down = helper_step("wg_quick_down", "down");
  if (!down) {
    log_line("wg_quick_down: quarvelin-vpn may still be up: " + down.error());
    return;
  }
  g_our_peer.set(std::string());
  log_line("wg_quick_down: quarvelin-vpn is down");
}

// Up, and running the peer we brought up (when we did): a tunnel another
// program put in its place is not ours. The error: it could not be told.
std::expected<bool, std::string> running() {
  auto view = current_view();
  if (!view) return std::unexpected(view.error());
  // A read that failed is no answer: only a tunnel seen gone is a drop.
  if (view->unread) return std::unexpected(view->why_not);
  if (!view->up) return false;
  const std::string ours = g_our_peer.get();
  return ours.empty() || view->peer == ours;
}

bool kill_switch_on() {
  auto view = current_view();
  return view && view->kill_switch;
}

constexpr TunnelDriver kDriver{"wg-quick", true, &software_present, &bring_up, &take_down, &running, &kill_switch_on};

}  // namespace

const TunnelDriver& wg_quick_driver() { return kDriver; }

void set_tunnel_view_from_helper(bool from_helper) { g_view_from_helper.store(from_helper); }

}  // namespace qv
