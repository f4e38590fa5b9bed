/*
 * Writes a tunnel configuration file that only its owner can read or write, after creating any
 * missing parent folders, also owner-only. create_conf_folder is meant to run before
 * write_conf_file. Errors come back as the operating system's own message text.
 */
#include "tunnel/conf_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

namespace qv {
namespace {
std::string os_error_text(int err) { return std::system_category().message(err); }
}  // namespace

void create_conf_folder(const std::string& conf_path) {
  std::filesystem::path folder = std::filesystem::path(conf_path).parent_path();
  std::vector<std::filesystem::path> missing;
  std::error_code ec;
  // Walks up from the folder and collects each ancestor that does not exist yet, stopping at the
  // first one that does or at the root, where p equals its parent. For /a/b/c with only /a present
  // it collects c, then b.
  for (auto p = folder; !p.empty() && !std::filesystem::exists(p, ec); p = p.parent_path()) {
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  // Creates the folders outermost first. EEXIST is tolerated, so a folder made meanwhile does not
  // stop the walk; any other failure ends it silently.
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

std::expected<void, std::string> write_conf_file(const std::string& conf_path, const std::string& text) {
  int fd = ::open(conf_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(os_error_text(errno));
  // err is taken by value because close may change errno before the message is built.
  auto fail = [fd](int err) {
    ::close(fd);
    return std::unexpected(os_error_text(err));
  };
  // An existing file keeps its old mode through O_CREAT; tighten it.
  if (::fchmod(fd, 0600) != 0) return fail(errno);
  const char* data = text.data();
  size_t left = text.size();
  // write may take fewer bytes than asked, so the loop advances past each partial write and
  // retries after EINTR.
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    data += n;
    left -= static_cast<size_t>(n);
  }
  // A failing close is reported too, because a write error can show up only there.
  if (::close(fd) != 0) return std::unexpected(os_error_text(errno));
  return {};
}

}  // namespace qv
