#include "platform/utf8_path.h"

namespace qv {

std::filesystem::path path_from_utf8(std::string_view text) { return std::filesystem::path(text); }

std::string path_to_utf8(const std::filesystem::path& path) { return path.native(); }

}  // namespace qv
