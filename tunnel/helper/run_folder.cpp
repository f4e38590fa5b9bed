/*
 * Opens and locks the helper's run folder and keeps small files in it through the folder's
 * descriptor. lock_run_folder makes or checks the folder, takes an exclusive flock on its lock
 * file and moves both descriptors into a RunFolder. write_run_file, read_run_file and
 * remove_run_file then use openat, renameat and unlinkat relative to that descriptor, so they need
 * a RunFolder from lock_run_folder. Fd closes its descriptor on each early return unless release
 * hands it on.
 */
#include "tunnel/helper/run_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>
#include <utility>

#include "platform/private_file.h"
#include "tunnel/helper/helper_paths.h"

namespace qv {
namespace {

std::string os_text(int err) { return std::system_category().message(err); }

// Once more than this has been read, the file reads as absent instead of being loaded further.
constexpr size_t kMaxRunFileBytes = 256 * 1024;

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  int release() { return std::exchange(fd, -1); }
};

std::string path_of(const char* name) { return std::string(kHelperRunDir) + "/" + name; }

// For a name "x" this gives ".x.new-" plus a random number, so a leftover temp file rarely
// collides; O_EXCL still fails on a collision instead of reusing it.
std::string temp_name(const char* name) {
  std::random_device rd;
  return "." + std::string(name) + ".new-" + std::to_string(rd());
}

}  // namespace

RunFolder::RunFolder(RunFolder&& other) noexcept
    : dir(std::exchange(other.dir, -1)), lock(std::exchange(other.lock, -1)) {}

RunFolder::~RunFolder() {
  if (lock >= 0) ::close(lock);
  if (dir >= 0) ::close(dir);
}

std::expected<RunFolder, std::string> lock_run_folder(bool create) {
  if (!create) {
    struct stat st{};
    // Only ENOENT gives the empty RunFolder; any other lstat failure falls through to the open and
    // its error.
    if (::lstat(kHelperRunDir, &st) != 0 && errno == ENOENT) return RunFolder{};
  }
  if (create && ::mkdir(kHelperRunDir, 0755) != 0 && errno != EEXIST) {
    return std::unexpected(std::string(kHelperRunDir) + ": " + os_text(errno));
  }
  Fd dir{::open(kHelperRunDir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
  if (dir.fd < 0) {
    const int err = errno;
    if (err == ELOOP || err == ENOTDIR) {
      return std::unexpected(std::string(kHelperRunDir) + " is not a folder; refusing to write there");
    }
    return std::unexpected(std::string(kHelperRunDir) + ": " + os_text(err));
  }
  struct stat st{};
  // Checked on the opened descriptor, so it is the same folder every later openat uses; the owner
  // must be the effective user.
  if (::fstat(dir.fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return std::unexpected(std::string(kHelperRunDir) + " is not a folder owned by root; refusing to write there");
  }
  // Nobody else may add or rename files here.
  if ((st.st_mode & 07777) != 0755 && ::fchmod(dir.fd, 0755) != 0) {
    return std::unexpected(std::string(kHelperRunDir) + ": " + os_text(errno));
  }
  Fd lock{::openat(dir.fd, kHelperLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (lock.fd < 0) return std::unexpected(path_of(kHelperLockName) + ": " + os_text(errno));
  // Blocks until another holder closes its lock; EINTR retries.
  while (::flock(lock.fd, LOCK_EX) != 0) {
    if (errno != EINTR) return std::unexpected(path_of(kHelperLockName) + ": " + os_text(errno));
  }
  RunFolder folder;
  folder.dir = dir.release();
  folder.lock = lock.release();
  return folder;
}

std::expected<void, std::string> write_run_file(const RunFolder& folder, const char* name, std::string_view data,
                                                unsigned mode) {
  const std::string temp = temp_name(name);
  Fd file{::openat(folder.dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)};
  if (file.fd < 0) return std::unexpected(path_of(name) + ": " + os_text(errno));
  // The file is created 0600 and set to mode before any data goes in, so the data never sits at
  // another mode.
  int err = ::fchmod(file.fd, mode) != 0 ? errno : write_all(file.fd, data);
  if (err == 0 && ::fsync(file.fd) != 0) err = errno;
  if (::close(file.release()) != 0 && err == 0) err = errno;
  // Rename comes only after fsync and close succeeded, so the name never points at partly written
  // data.
  if (err == 0 && ::renameat(folder.dir, temp.c_str(), folder.dir, name) != 0) err = errno;
  if (err != 0) {
    // Half a configuration may hold the whole key: none of it stays.
    ::unlinkat(folder.dir, temp.c_str(), 0);
    return std::unexpected(path_of(name) + ": " + os_text(err));
  }
  return {};
}

// O_NONBLOCK keeps a FIFO at the name from hanging the open; the S_ISREG check then rejects it.
std::optional<std::string> read_run_file(const RunFolder& folder, const char* name) {
  Fd file{::openat(folder.dir, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)};
  if (file.fd < 0) return std::nullopt;
  struct stat st{};
  if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t got = ::read(file.fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    data.append(buf, static_cast<size_t>(got));
    if (data.size() > kMaxRunFileBytes) return std::nullopt;
  }
  return data;
}

void remove_run_file(const RunFolder& folder, const char* name) { (void)::unlinkat(folder.dir, name, 0); }

}  // namespace qv
