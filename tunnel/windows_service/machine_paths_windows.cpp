/*
 * Windows build: asks the shell for the program data folder and checks presence through file
 * attributes, converting UTF-8 strings to wide ones where needed.
 */
#include "tunnel/windows_service/machine_paths.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/windows_text.h"

namespace qv {

std::string default_tunnel_conf_path() {
  wchar_t* folder = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(FOLDERID_ProgramData, KF_FLAG_DEFAULT, nullptr, &folder);
  std::string root = SUCCEEDED(hr) && folder != nullptr ? narrow(folder) : std::string();
  // Freed whether or not the lookup succeeded; a null pointer is accepted.
  CoTaskMemFree(folder);
  // Without an answer, where Windows keeps it unless told otherwise.
  if (root.empty()) root = "C:\\ProgramData";
  if (root.back() != '\\') root += '\\';
  return root + "quarvelin-vpn\\quarvelin-vpn.conf";
}

bool program_file_present(const std::string& path) {
  auto wide = widen(path);
  return wide && GetFileAttributesW(wide->c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace qv
