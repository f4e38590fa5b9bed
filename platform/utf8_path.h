#pragma once
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// A path from UTF-8 text, and back. On Linux a path is bytes and passes as
// it is. On Windows it is UTF-16, and std::filesystem would read a narrow
// string in the ANSI code page instead; invalid UTF-8 becomes U+FFFD there.
std::filesystem::path path_from_utf8(std::string_view text);
std::string path_to_utf8(const std::filesystem::path& path);

}  // namespace qv
