/*
 * Every option returns NotAnOption here, and no state changes.
 */
#include "tools/bridge_helper_options.h"

namespace qv {

HelperOption apply_helper_option(std::string_view, const std::string&) { return HelperOption::NotAnOption; }

}  // namespace qv
