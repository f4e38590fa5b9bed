#include "tunnel/windows_service/conf_file.h"

#include "platform/private_file.h"
#include "platform/utf8_path.h"

namespace qv {

// The tunnel service runs as SYSTEM and the install runs elevated, so on
// Windows the folder and the file are open to SYSTEM and Administrators
// besides the user; nobody else may read the private key.
void create_conf_folder(const std::string& conf_path) {
  // Failures surface when the file itself is written.
  (void)create_private_dirs(path_from_utf8(conf_path).parent_path(), PrivateTo::OwnerAndAdministrators);
}

std::expected<void, std::string> write_conf_file(const std::string& conf_path, const std::string& text) {
  // The configuration holds the tunnel's private key.
  return write_private_file(path_from_utf8(conf_path), text, PrivateTo::OwnerAndAdministrators);
}

}  // namespace qv
