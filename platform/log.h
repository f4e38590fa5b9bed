#pragma once
#include <string>
#include <string_view>

namespace qv {

// Writes "[qv] " + text + "\n" to standard error as one write, so lines from
// concurrent commands never interleave. Never writes to standard output.
// Control characters in the text (a line break in a profile name, say) are
// written escaped, so one event is always one line and no value can forge
// another "[qv] " line.
void log_line(std::string_view text);

// The text as log_line writes it: \n, \r and \t as those escapes, every other
// C0 control, DEL and the C1 next-line character as \xHH.
std::string escape_log_text(std::string_view text);

}  // namespace qv
