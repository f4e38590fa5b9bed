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

}  // namespace

std::expected<std::filesystem::path, std::string> roaming_app_data_dir() {
  return xdg_dir("XDG_CONFIG_HOME", ".config");
}

std::expected<std::filesystem::path, std::string> local_app_data_dir() {
  return xdg_dir("XDG_DATA_HOME", ".local/share");
}

}  // namespace qv
