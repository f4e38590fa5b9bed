#include "tunnel/helper/run_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/private_file.h"
#include "tunnel/helper/helper_paths.h"

namespace qv {
namespace {

std::string os_text(int err) { return std::system_category().message(err); }

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Opens the fixed folder, making it when missing, and checks it is ours alone.
std::expected<int, std::string> open_run_dir(bool create) {
  if (create && ::mkdir(kHelperRunDir, 0700) != 0 && errno != EEXIST) {
    return std::unexpected(std::string(kHelperRunDir) + ": " + os_text(errno));
  }
  const int dir = ::open(kHelperRunDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR) {
      return std::unexpected(std::string(kHelperRunDir) + " is not a folder; refusing to write there");
    }
    return std::unexpected(std::string(kHelperRunDir) + ": " + os_text(err));
  }
  struct stat st{};
  if (::fstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    ::close(dir);
    return std::unexpected(std::string(kHelperRunDir) + " is not a folder owned by root; refusing to write there");
  }
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir, 0700) != 0) {
    const int err = errno;
    ::close(dir);
    return std::unexpected(std::string(kHelperRunDir) + ": " + os_text(err));
  }
  return dir;
}

}  // namespace

std::expected<void, std::string> write_run_conf(std::string_view conf) {
  auto opened = open_run_dir(true);
  if (!opened) return std::unexpected(opened.error());
  Fd dir{*opened};
  // Never open what is already there: it could be a link to any file on the
  // machine. Remove it and create the file afresh.
  if (::unlinkat(dir.fd, kHelperConfName, 0) != 0 && errno != ENOENT) {
    return std::unexpected(std::string(kHelperConfPath) + ": " + os_text(errno));
  }
  Fd file{::openat(dir.fd, kHelperConfName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (file.fd < 0) return std::unexpected(std::string(kHelperConfPath) + ": " + os_text(errno));
  int err = ::fchmod(file.fd, 0600) != 0 ? errno : write_all(file.fd, conf);
  if (err == 0 && ::fsync(file.fd) != 0) err = errno;
  if (err != 0) return std::unexpected(std::string(kHelperConfPath) + ": " + os_text(err));
  return {};
}

bool run_conf_exists() {
  struct stat st{};
  return ::lstat(kHelperConfPath, &st) == 0 && S_ISREG(st.st_mode);
}

void remove_run_conf() {
  auto opened = open_run_dir(false);
  if (!opened) return;
  Fd dir{*opened};
  (void)::unlinkat(dir.fd, kHelperConfName, 0);
}

}  // namespace qv
