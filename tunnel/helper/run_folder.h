#pragma once
#include <expected>
#include <string>
#include <string_view>

namespace qv {

// Writes the configuration to the helper's fixed file, readable by root only,
// in the fixed folder (created 0700 when missing). A folder that is a link,
// not a folder, or not root's is refused; whatever stands at the file's name
// is removed first, so a planted link can never redirect the write.
std::expected<void, std::string> write_run_conf(std::string_view conf);

// Whether the fixed file is there (a regular file, not followed if a link).
bool run_conf_exists();

// Removes the fixed file; a missing one is fine.
void remove_run_conf();

}  // namespace qv
