#include "tunnel/driver_select.h"
#include "tunnel/windows_service/windows_service_driver.h"

namespace qv {

// On Windows the tunnel is a service of WireGuard for Windows.
const TunnelDriver& platform_tunnel_driver() { return windows_service_driver(); }

std::vector<const TunnelDriver*> available_tunnel_drivers() { return {&windows_service_driver()}; }

}  // namespace qv
