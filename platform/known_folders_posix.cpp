#include "platform/known_folders.h"

#include <cstdlib>

namespace qv {
namespace {

std::expected<std::filesystem::path, std::string> xdg_dir(const char* var, const char* home_suffix) {
  // Relative values are invalid by the XDG rules and are ignored.
  if (const char* v = std::getenv(var); v != nullptr && v[0] == '/') {
    return std::filesystem::path(v);
  }
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
    return std::filesystem::path(home) / home_suffix;
  }
  return std::unexpected(std::string("no config dir"));
}

// Set once by a test driver before any command runs, then only read.
std::filesystem::path g_roaming_stand_in;

}  // namespace

void set_roaming_app_data_dir(std::filesystem::path folder) { g_roaming_stand_in = std::move(folder); }

std::expected<std::filesystem::path, std::string> roaming_app_data_dir() {
  if (!g_roaming_stand_in.empty()) return g_roaming_stand_in;
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, std::string> local_app_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

}  // namespace qv
