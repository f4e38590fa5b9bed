#pragma once
#include <expected>
#include <string>

namespace qv {

// Creates the folder of the configuration file with every missing parent;
// each folder we create is readable by its owner only (on Windows also by
// SYSTEM and Administrators). Failures are left for the write to report.
void create_conf_folder(const std::string& conf_path);

// Writes the configuration (it holds the tunnel's private key) whole: created
// or truncated, owner-only (0600; on Windows the user, SYSTEM and
// Administrators) even if an older file was more open. The error is the
// operating system's text.
std::expected<void, std::string> write_conf_file(const std::string& conf_path, const std::string& text);

}  // namespace qv
