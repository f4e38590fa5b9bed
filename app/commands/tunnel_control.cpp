#include "app/commands/tunnel_control.h"

#include <optional>

#include "account/fetch_conf.h"
#include "platform/log.h"
#include "tunnel/driver_select.h"

namespace qv {

std::expected<void, std::string> vpn_up(AppState& state, const std::string& profile) {
  const std::uint64_t session = state.session_changes.load();
  auto conf = fetch_conf(state, profile);
  if (!conf) return std::unexpected(conf.error());
  const TunnelDriver& driver = tunnel_driver();
  if (auto present = driver.software_present(); !present) return present;
  if (auto up = driver.bring_up(*conf); !up) return up;
  if (state.session_changes.load() != session) {
    // The user signed out (or in anew) while the tunnel was coming up: its
    // teardown ran too early to see it. Nobody wants this tunnel now.
    log_line("vpn_up: the session ended while the tunnel came up; taking it down");
    driver.take_down(TeardownFor::Disconnect);
    return std::unexpected(std::string("signed out while connecting; the tunnel was taken down again"));
  }
  state.active_profile.set(profile);
  return {};
}

void tunnel_down(AppState& state) {
  tunnel_driver().take_down(TeardownFor::Disconnect);
  state.active_profile.set(std::nullopt);
}

}  // namespace qv
