#include "app/commands/tunnel_control.h"

#include <chrono>
#include <mutex>
#include <optional>

#include "account/fetch_conf.h"
#include "app/commands/tunnel_record.h"
#include "platform/log.h"
#include "tunnel/driver_select.h"

namespace qv {
namespace {

// Marks a bring-up or teardown in flight for as long as it lives.
struct TunnelWork {
  explicit TunnelWork(AppState& s) : state(s) { state.tunnel_work.fetch_add(1); }
  ~TunnelWork() { state.tunnel_work.fetch_sub(1); }
  TunnelWork(const TunnelWork&) = delete;
  TunnelWork& operator=(const TunnelWork&) = delete;
  AppState& state;
};

// One bring-up or teardown at a time in this process: a sign-out's teardown
// waits for a bring-up in flight, and two connects never drive the helper at
// once. (The helper serialises runs across processes with a lock of its own.)
std::mutex g_tunnel_ops;

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

std::expected<void, std::string> vpn_up(AppState& state, const std::string& profile, const TunnelPlace& place) {
  TunnelWork work(state);
  const std::uint64_t session = state.session_changes.load();
  auto conf = fetch_conf(state, profile);
  if (!conf) return std::unexpected(conf.error());
  const TunnelDriver& driver = tunnel_driver();
  if (auto present = driver.software_present(); !present) return present;
  std::lock_guard serial(g_tunnel_ops);
  if (state.session_changes.load() != session) {
    log_line("vpn_up: the session ended before the tunnel came up; not bringing it up");
    return std::unexpected(std::string(kSignedOutWhileConnecting));
  }
  if (auto up = driver.bring_up(*conf); !up) {
    // A failed replacement may have taken the running tunnel with it (the
    // helper undoes all it did): what no longer runs is no longer active.
    const auto running = state.active_profile.get() ? driver.running() : std::expected<bool, std::string>(true);
    if (running && !*running) {
      log_line("vpn_up: the tunnel that ran before is gone with the failed bring-up");
      state.active_profile.set(std::nullopt);
      clear_tunnel_record();
    }
    return up;
  }
  if (state.session_changes.load() != session) {
    // The user signed out (or in anew) while the tunnel was coming up: its
    // teardown ran too early to see it. Nobody wants this tunnel now.
    log_line("vpn_up: the session ended while the tunnel came up; taking it down");
    driver.take_down(TeardownFor::Disconnect);
    clear_tunnel_record();
    return std::unexpected(std::string(kSignedOutWhileConnecting));
  }
  save_tunnel_record({profile, place.city, place.kind, now_ms(), state.base.get(), state.username.get()});
  state.active_profile.set(profile);
  return {};
}

void tunnel_down(AppState& state) {
  TunnelWork work(state);
  std::lock_guard serial(g_tunnel_ops);
  tunnel_driver().take_down(TeardownFor::Disconnect);
  clear_tunnel_record();
  state.active_profile.set(std::nullopt);
}

TunnelStatus tunnel_status(AppState& state) {
  const bool busy_before = state.tunnel_work.load() > 0;
  TunnelStatus out;
  out.kill_switch = tunnel_driver().kill_switch_on();
  out.watched = tunnel_driver().watched;
  const auto running = tunnel_driver().running();
  if (!running) {
    log_line("vpn_status: cannot tell whether the tunnel runs: " + running.error());
    return out;
  }
  out.up = *running;
  const auto active = state.active_profile.get();
  const bool busy = busy_before || state.tunnel_work.load() > 0;
  auto record = load_tunnel_record();
  const bool record_is_this_sign_in = record && !state.token.get().empty() && record->base == state.base.get() &&
                                      record->username == state.username.get();

  if (!*running) {
    if (busy) return out;  // our own bring-up or teardown, not a drop
    if (active) {
      log_line("vpn_status: the tunnel of profile " + *active + " went down outside the program");
      state.active_profile.set(std::nullopt);
    }
    out.lost = active.has_value() || record_is_this_sign_in;
    // Judged once somebody is signed in: before that nobody could be told
    // that their tunnel was lost.
    if (record && !state.token.get().empty()) clear_tunnel_record();
    return out;
  }

  std::optional<std::string> profile = active;
  if (!profile && !busy && record_is_this_sign_in) {
    // Brought up by an earlier run for this same sign-in, and still running.
    log_line("vpn_status: the tunnel of profile " + record->profile + " from an earlier run is still up");
    state.active_profile.set(record->profile);
    profile = record->profile;
  }
  if (!profile) return out;
  out.profile = profile;
  if (record && record->profile == *profile) {
    out.city = record->city;
    out.kind = record->kind;
    out.since_ms = record->since_ms;
  }
  return out;
}

}  // namespace qv
