#include "app/commands/tunnel_commands.h"

#include "app/commands/tunnel_control.h"

namespace qv {

std::expected<void, std::string> vpn_connect(AppState& state, const std::string& name) {
  // Exact bytes: a name that differs only in case or blanks is another profile.
  if (state.active_profile.get() == name) return {};
  tunnel_down(state);
  return vpn_up(state, name);
}

void vpn_disconnect(AppState& state) { tunnel_down(state); }

std::optional<std::string> vpn_active(AppState& state) { return state.active_profile.get(); }

}  // namespace qv
