#pragma once
#include "tunnel/driver.h"

namespace qv {

// The tunnel as a WireGuard interface named quarvelin-vpn, brought up and down
// by wg-quick through the privileged qv-tunnel-helper.
const TunnelDriver& wg_quick_driver();

}  // namespace qv
