#pragma once
#include <string_view>

namespace qv {

// Writes "[qv] " + text + "\n" to standard error as one write, so lines from
// concurrent commands never interleave. Never writes to standard output.
void log_line(std::string_view text);

}  // namespace qv
