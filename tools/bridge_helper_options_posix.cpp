/*
 * Maps the three tunnel-helper options onto the wg-quick driver's setters, and returns BadValue
 * for a value outside each option's accepted set. Any other option name returns NotAnOption and
 * changes nothing.
 */
#include "tools/bridge_helper_options.h"

#include "tunnel/wg_quick/helper_runs.h"
#include "tunnel/wg_quick/wg_quick_driver.h"

namespace qv {

HelperOption apply_helper_option(std::string_view option, const std::string& value) {
  if (option == "--tunnel-helper") {
    set_tunnel_helper_path(value);
    return HelperOption::Applied;
  }
  if (option == "--tunnel-view") {
    if (value != "kernel" && value != "helper-status") return HelperOption::BadValue;
    set_tunnel_view_from_helper(value == "helper-status");
    return HelperOption::Applied;
  }
  // An unrecognised elevation value returns BadValue before any setter runs, so the earlier
  // elevation stays.
  if (option != "--tunnel-elevation") return HelperOption::NotAnOption;
  if (value == "auto") {
    set_helper_elevation(HelperElevation::Auto);
  } else if (value == "pkexec") {
    set_helper_elevation(HelperElevation::Pkexec);
  } else if (value == "direct") {
    set_helper_elevation(HelperElevation::Direct);
  } else {
    return HelperOption::BadValue;
  }
  return HelperOption::Applied;
}

}  // namespace qv
