#pragma once
#include <expected>
#include <filesystem>
#include <string>

namespace qv {

// The per-user roaming configuration folder: $XDG_CONFIG_HOME, else
// $HOME/.config. Neither set (or not absolute): "no config dir". On Windows
// the user's roaming application data folder (FOLDERID_RoamingAppData).
std::expected<std::filesystem::path, std::string> roaming_app_data_dir();

// The per-user local data folder: $XDG_DATA_HOME, else $HOME/.local/share.
// On Windows the user's local application data folder (FOLDERID_LocalAppData).
std::expected<std::filesystem::path, std::string> local_app_data_dir();

}  // namespace qv
