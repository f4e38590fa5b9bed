#pragma once
#include "tunnel/driver.h"

namespace qv {

// The tunnel as a WireGuard interface named quarvelin-vpn, brought up and down
// by wg-quick through the privileged qv-tunnel-helper.
const TunnelDriver& wg_quick_driver();

// Where the driver learns whether the tunnel is up: the kernel's link
// notifications and the helper's record (the default, no process started),
// or the helper's status verb, for a stand-in helper that only simulates the
// tunnel (test driver and test build only).
void set_tunnel_view_from_helper(bool from_helper);

}  // namespace qv
