#include "platform/utf8_path.h"

#include <windows.h>

#include "platform/windows_text.h"

namespace qv {

std::filesystem::path path_from_utf8(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), size, wide.data(), n);
  return std::filesystem::path(std::move(wide));
}

std::string path_to_utf8(const std::filesystem::path& path) { return narrow(path.native()); }

}  // namespace qv
