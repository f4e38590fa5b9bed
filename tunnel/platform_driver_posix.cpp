#include "tunnel/driver_select.h"
#include "tunnel/wg_quick/wg_quick_driver.h"
#include "tunnel/windows_service/windows_service_driver.h"

namespace qv {

// On Linux the tunnel is a WireGuard interface brought up by wg-quick. The
// Windows service driver is built too, so its behaviour stays testable here.
const TunnelDriver& platform_tunnel_driver() { return wg_quick_driver(); }

std::vector<const TunnelDriver*> available_tunnel_drivers() {
  return {&wg_quick_driver(), &windows_service_driver()};
}

}  // namespace qv
