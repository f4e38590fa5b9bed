/*
 * Takes an address apart to find its path within the page's origin, dropping any query and
 * fragment.
 */
#include "app/shell_windows/page_address.h"

#include "app/app_identity.h"
#include "platform/windows_text.h"

namespace qv {

std::optional<std::string> page_path_of(std::wstring_view uri) {
  const std::string origin = std::string(kPageOrigin) + "/";
  const std::wstring prefix(origin.begin(), origin.end());
  if (!uri.starts_with(prefix)) return std::nullopt;
  std::wstring_view path = uri.substr(prefix.size() - 1);
  path = path.substr(0, path.find_first_of(L"?#"));
  return narrow(path);
}

}  // namespace qv
