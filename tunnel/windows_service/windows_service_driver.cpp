#include "tunnel/windows_service/windows_service_driver.h"

#include <chrono>
#include <thread>

#include "platform/log.h"
#include "platform/unicode_space.h"
#include "platform/utf8.h"
#include "tunnel/windows_service/conf_file.h"
#include "tunnel/windows_service/contract.h"
#include "tunnel/windows_service/elevated_runs.h"
#include "tunnel/exit_status.h"
#include "tunnel/windows_service/service_control.h"
#include "tunnel/windows_service/wait_running.h"

namespace qv {
namespace {

// Gives the service time to let go of the old configuration after the stop.
constexpr std::chrono::milliseconds kStopSettle{500};
// How often the removal wait asks whether the service is gone (about 10 s).
constexpr int kRemovalQueries = 50;
constexpr unsigned kRestartWaitSeconds = 10;
constexpr unsigned kInstallWaitSeconds = 15;
constexpr size_t kQueryOutputShown = 220;
// sc's exit code for a service that is not installed.
constexpr std::uint32_t kServiceDoesNotExist = 1060;

std::string trimmed(const std::string& bytes) { return std::string(trim_unicode_space(utf8_lossy(bytes))); }

enum class Restart { Running, FallBack };

// The restart without elevation of a service that already exists.
std::expected<Restart, std::string> restart_existing(const std::string& conf_path, const std::string& conf) {
  log_line("vpn_up: swapping conf + sc stop/start (no elevation)");
  (void)service_stop();
  std::this_thread::sleep_for(kStopSettle);
  if (auto written = write_conf_file(conf_path, conf); !written) return std::unexpected(written.error());

  auto start = service_start();
  if (!start) return std::unexpected(start.error());
  if (start->exit_code != 0) {
    log_line("vpn_up: sc start failed (" + trimmed(start->err) + "); falling back to elevated install");
    return Restart::FallBack;
  }
  log_line("vpn_up: start accepted, waiting for RUNNING (up to 10s)");
  if (wait_running(kRestartWaitSeconds).running) return Restart::Running;
  log_line("vpn_up: service not RUNNING after start; falling back to elevated install");
  return Restart::FallBack;
}

// Waits until the service query no longer finds the service: at most
// kRemovalQueries queries, each followed by a pause (about 10 s in all);
// goes on whatever the last one said.
void wait_removed() {
  for (int made = 1; made <= kRemovalQueries; ++made) {
    auto query = service_query();
    if (!query || query->exit_code != 0) return;
    std::this_thread::sleep_for(kServicePollInterval);
  }
}

// Removal and fresh install of the service, each behind an elevation prompt.
std::expected<void, std::string> reinstall_elevated(const std::string& conf_path, const std::string& conf) {
  if (auto written = write_conf_file(conf_path, conf); !written) return std::unexpected(written.error());
  log_line("vpn_up: requesting elevation for tunnel install (UAC prompt)");

  auto removal = run_elevated(remove_tunnel_args());
  if (!removal) return std::unexpected("elevation declined or failed: " + removal.error());
  if (removal->exit_code != 0) {
    log_line("vpn_up: remove exited " + exit_status_text(removal->exit_code) + " (service may not have existed)");
  }
  wait_removed();

  auto install = install_tunnel_elevated(conf_path);
  if (!install) return std::unexpected("elevation declined or failed: " + install.error());
  if (install->exit_code != 0) {
    std::string why = trimmed(install->err);
    if (why.empty()) why = "tunnel install failed (wireguard service error)";
    return std::unexpected(why);
  }

  log_line("vpn_up: waiting for RUNNING after install (up to 15s)");
  RunningWait wait = wait_running(kInstallWaitSeconds);
  if (wait.running) return {};
  return std::unexpected("tunnel service installed but not running [" + utf8_prefix(wait.last, kQueryOutputShown) +
                         "] \u2014 open the WireGuard app and check the quarvelin-vpn tunnel log");
}

std::expected<void, std::string> software_present() {
  if (!wireguard_installed()) {
    return std::unexpected(std::string("install the official WireGuard client for Windows first"));
  }
  return {};
}

// Gets the tunnel service running with `conf`: a restart without elevation
// when the service exists, else (or when that does not bring it up) removal
// and reinstall behind two elevation prompts.
std::expected<void, std::string> bring_up(const std::string& conf) {
  const std::string conf_path = tunnel_conf_path();
  create_conf_folder(conf_path);

  if (service_exists()) {
    auto restart = restart_existing(conf_path, conf);
    if (!restart) return std::unexpected(restart.error());
    if (*restart == Restart::Running) return {};
  }
  return reinstall_elevated(conf_path, conf);
}

// The service is there in some state other than STOPPED: running, or on its
// way up (START_PENDING, which takes no stop and would be running later with
// nobody owning it), or down, or paused.
bool still_there() {
  auto query = service_query();
  return query && query->exit_code == 0 && fold_unicode_space(utf8_lossy(query->out)).find("STOPPED") == std::string::npos;
}

void take_down(TeardownFor purpose) {
  auto stop = service_stop();
  if (purpose == TeardownFor::Uninstall) return;  // stopped, never removed: no prompt unattended
  if (stop && stop->exit_code == 0) return;
  // The stop failed. A service that is not there, or already stopped (sc
  // says 1062), is down as far as we are concerned; one that is still there
  // in any other state is removed, elevated. Whatever the prompt or the
  // removal says is of no further use.
  if (wireguard_installed() && still_there()) (void)run_elevated(remove_tunnel_args());
}

std::expected<bool, std::string> running() {
  auto query = service_query();
  if (!query) return std::unexpected(query.error());
  const std::string out = fold_unicode_space(utf8_lossy(query->out));
  if (query->exit_code == 0) return out.find("RUNNING") != std::string::npos;
  // "The specified service does not exist": gone for certain. Any other
  // failure of the query says nothing about the service.
  if (query->exit_code == kServiceDoesNotExist || out.find("FAILED 1060:") != std::string::npos) return false;
  return std::unexpected("sc query " + exit_status_text(query->exit_code));
}

// WireGuard for Windows blocks what leaks while its service runs; its rules
// go with the service, so there is nothing that holds after it.
bool kill_switch_on() { return false; }

constexpr TunnelDriver kDriver{"windows-service", false, &software_present, &bring_up, &take_down, &running, &kill_switch_on};

}  // namespace

const TunnelDriver& windows_service_driver() { return kDriver; }

}  // namespace qv
