#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace qv {

// The per-user roaming configuration folder: $XDG_CONFIG_HOME, else
// $HOME/.config. Neither set (or not absolute): "no config dir". On Windows
// the user's roaming application data folder (FOLDERID_RoamingAppData).
std::expected<std::filesystem::path, std::string> roaming_app_data_dir();

// For test drivers, before any command runs: FOLDER stands in for the roaming
// folder. On Windows every program of one user (or one wine prefix) shares
// its known folders, so tests that run side by side each need their own.
void set_roaming_app_data_dir(std::filesystem::path folder);

// The per-user local data folder: $XDG_DATA_HOME, else $HOME/.local/share.
// On Windows the user's local application data folder (FOLDERID_LocalAppData).
std::expected<std::filesystem::path, std::string> local_app_data_dir();

}  // namespace qv
