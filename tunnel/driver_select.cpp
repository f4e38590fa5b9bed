/*
 * Keeps the chosen tunnel driver in one atomic pointer. tunnel_driver falls back to the platform's
 * driver while none is chosen, and select_tunnel_driver sets the pointer to the available driver
 * whose name matches.
 */
#include "tunnel/driver_select.h"

#include <atomic>

namespace qv {
namespace {

std::atomic<const TunnelDriver*> g_chosen{nullptr};

}  // namespace

const TunnelDriver& tunnel_driver() {
  // The acquire load pairs with the release store in select_tunnel_driver.
  const TunnelDriver* chosen = g_chosen.load(std::memory_order_acquire);
  return chosen ? *chosen : platform_tunnel_driver();
}

std::expected<void, std::string> select_tunnel_driver(std::string_view name) {
  for (const TunnelDriver* d : available_tunnel_drivers()) {
    if (name == d->name) {
      g_chosen.store(d, std::memory_order_release);
      return {};
    }
  }
  std::string known;
  // Joins the names as "a, b, c" for the error message.
  for (const std::string& n : tunnel_driver_names()) known += (known.empty() ? "" : ", ") + n;
  return std::unexpected("unknown tunnel driver \"" + std::string(name) + "\" (known: " + known + ")");
}

std::vector<std::string> tunnel_driver_names() {
  std::vector<std::string> names;
  for (const TunnelDriver* d : available_tunnel_drivers()) names.emplace_back(d->name);
  return names;
}

}  // namespace qv
