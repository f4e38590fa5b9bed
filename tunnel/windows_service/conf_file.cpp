#include "tunnel/windows_service/conf_file.h"

#include <filesystem>

#include "platform/private_file.h"

namespace qv {
void create_conf_folder(const std::string& conf_path) {
  // Failures surface when the file itself is written.
  (void)create_private_dirs(std::filesystem::path(conf_path).parent_path());
}

std::expected<void, std::string> write_conf_file(const std::string& conf_path, const std::string& text) {
  // The configuration holds the tunnel's private key.
  return write_private_file(conf_path, text);
}

}  // namespace qv
