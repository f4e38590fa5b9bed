#include "platform/known_folders.h"

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

namespace qv {
namespace {

std::expected<std::filesystem::path, std::string> known_folder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path);
  // The memory is the shell's, whatever the answer.
  std::filesystem::path folder = SUCCEEDED(hr) && path != nullptr ? std::filesystem::path(path) : std::filesystem::path();
  CoTaskMemFree(path);
  if (folder.empty()) return std::unexpected(std::string("no config dir"));
  return folder;
}

// Set once by a test driver before any command runs, then only read.
std::filesystem::path g_roaming_stand_in;

}  // namespace

void set_roaming_app_data_dir(std::filesystem::path folder) { g_roaming_stand_in = std::move(folder); }

std::expected<std::filesystem::path, std::string> roaming_app_data_dir() {
  if (!g_roaming_stand_in.empty()) return g_roaming_stand_in;
  return known_folder(FOLDERID_RoamingAppData);
}

std::expected<std::filesystem::path, std::string> local_app_data_dir() {
  return known_folder(FOLDERID_LocalAppData);
}

}  // namespace qv
