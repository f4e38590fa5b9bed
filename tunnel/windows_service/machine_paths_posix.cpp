/*
 * Non-Windows build: a fixed path, and presence judged by whether stat succeeds on the path.
 */
#include "tunnel/windows_service/machine_paths.h"

#include <sys/stat.h>

namespace qv {

std::string default_tunnel_conf_path() { return "C:\\ProgramData\\quarvelin-vpn\\quarvelin-vpn.conf"; }

bool program_file_present(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace qv
