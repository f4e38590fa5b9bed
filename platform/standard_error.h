#pragma once
#include <string_view>

namespace qv {

// Writes all of `bytes` (UTF-8 text) to the process's standard error in one
// go, so that lines written by concurrent threads never mix. A missing or
// broken standard error loses the text and nothing else happens.
void write_standard_error(std::string_view bytes);

}  // namespace qv
