#pragma once
#include "tunnel/driver.h"

namespace qv {

// The tunnel as a Windows service of WireGuard for Windows, driven through
// `sc` and elevated PowerShell runs.
const TunnelDriver& windows_service_driver();

}  // namespace qv
