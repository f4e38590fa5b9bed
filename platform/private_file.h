#pragma once
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// Writes all of `data` to `fd`, retrying short writes; gives 0 or the errno.
int write_all(int fd, std::string_view data);

// Creates or truncates `path` and writes `data` in one go, readable by its
// owner only (an existing file is tightened too): it holds a secret.
// An error is the operating system's text.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view data);

// mkdir -p; what it creates is owner-only. Folders that exist are left alone.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir);

}  // namespace qv
