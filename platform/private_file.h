#pragma once
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qv {

// Who besides the owner may open a private file or folder. On Linux the owner
// alone (mode 0600 or 0700; root reads anything all the same). On Windows the
// current user and SYSTEM, and with OwnerAndAdministrators also the built-in
// Administrators group, for a file a service or an elevated program reads.
enum class PrivateTo { Owner, OwnerAndAdministrators };

// Writes all of `data` to the C runtime descriptor `fd`, retrying short
// writes; gives 0 or the errno.
int write_all(int fd, std::string_view data);

// Replaces `path` with a file holding `data`, readable by its owner only: it
// holds a secret. The data goes to a new file in the same folder first, which
// then takes the name in one step, so a reader sees the old file or the new
// one and never half of either, and nothing at that name (a link to some
// other file, say) is ever written through. An error is the operating
// system's text; the old file is then left as it was.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view data,
                                                    PrivateTo readers = PrivateTo::Owner);

// Reads a file we wrote: a regular file (a link is not followed, and a pipe or
// a device is refused without waiting on it) of at most `max_bytes`.
std::expected<std::string, std::string> read_private_file(const std::filesystem::path& path, size_t max_bytes);

// mkdir -p, where what it creates is owner-only; then makes sure the last
// folder is ours alone: a folder of ours that others may read or write is
// tightened to 0700 (on Windows: given the owner-only access list), and one
// that belongs to someone else is refused.
std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir,
                                                     PrivateTo readers = PrivateTo::Owner);

}  // namespace qv
