/*
 * Writes secret files and builds folder chains with owner-only modes, giving failures as the
 * system's error text. write_private_file opens the path itself with truncation.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace qv {
namespace {

std::string os_text(int err) { return std::system_category().message(err); }

}  // namespace

int write_all(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_text(errno));
  // fchmod sets 0600 because open's mode applies only when it creates the file, and is cut by the
  // umask; an existing file would keep its mode.
  int err = (::fchmod(fd, 0600) != 0) ? errno : write_all(fd, data);
  // A close error counts only when nothing failed earlier, so the first error is the one reported.
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) return std::unexpected(os_text(err));
  return {};
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    // Each prefix is made in turn, and EEXIST lets existing ones pass; the stat below refuses a
    // last component that exists but is not a folder.
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_text(errno));
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(os_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_text(ENOTDIR));
  return {};
}

}  // namespace qv
