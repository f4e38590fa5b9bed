#pragma once
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/driver.h"

namespace qv {

// The driver every tunnel step goes through: this platform's own unless
// another one was chosen before the first command ran.
const TunnelDriver& tunnel_driver();

// Chooses a driver by name ("windows-service" or "wg-quick"); an unknown name
// is refused with the list of known ones. For the test driver.
std::expected<void, std::string> select_tunnel_driver(std::string_view name);

// The names select_tunnel_driver knows.
std::vector<std::string> tunnel_driver_names();

// This platform's own driver, and every driver built for this platform (one
// file per platform says which).
const TunnelDriver& platform_tunnel_driver();
std::vector<const TunnelDriver*> available_tunnel_drivers();

}  // namespace qv
