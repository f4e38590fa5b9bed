#include "app/commands/tunnel_control.h"

#include <optional>

#include "account/fetch_conf.h"
#include "tunnel/driver_select.h"

namespace qv {

std::expected<void, std::string> vpn_up(AppState& state, const std::string& profile) {
  auto conf = fetch_conf(state, profile);
  if (!conf) return std::unexpected(conf.error());
  const TunnelDriver& driver = tunnel_driver();
  if (auto present = driver.software_present(); !present) return present;
  if (auto up = driver.bring_up(*conf); !up) return up;
  state.active_profile.set(profile);
  return {};
}

void tunnel_down(AppState& state) {
  tunnel_driver().take_down(TeardownFor::Disconnect);
  state.active_profile.set(std::nullopt);
}

}  // namespace qv
