#include <optional>

#include "tunnel/contract.h"
#include "tunnel/elevated_runs.h"
#include "tunnel/service_control.h"

namespace qv {

void tunnel_down(AppState& state) {
  auto stop = service_stop();
  if ((!stop || stop->exit_code != 0) && wireguard_installed()) {
    // The stop failed (no service, or it would not stop): remove the service
    // instead. Whatever the prompt or the removal says is of no further use.
    (void)run_elevated(remove_tunnel_args());
  }
  state.active_profile.set(std::nullopt);
}

}  // namespace qv
