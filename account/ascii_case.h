#pragma once
#include <string_view>

namespace qv {

// Equal but for the case of ASCII letters, whatever the process locale: for
// header names, URL schemes, host names and charset parameters, which HTTP
// and URLs compare that way.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace qv
