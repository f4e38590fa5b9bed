/*
 * Keeps secret files and folders on POSIX. A write goes to a mkostemp file beside the target,
 * which is synced and then renamed over it. A read opens without following a link and bounds the
 * size before and during reading. Making folders ends by checking the last folder's owner and
 * tightening its mode. The readers argument is ignored here, and each failure gives the errno text
 * or a short fixed message.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace qv {
namespace {

std::string os_text(int err) { return std::system_category().message(err); }

}  // namespace

int write_all(int fd, std::string_view data) {
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    // write may store fewer bytes than asked, so the loop advances by what it got and retries on
    // EINTR; 10 bytes written as 6 then 4 ends with left at 0.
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

// Administrators have no name on Linux: root reads a 0600 file as it is.
std::expected<void, std::string> write_private_file(const std::filesystem::path& path, std::string_view data,
                                                    PrivateTo /*readers*/) {
  // mkostemp makes the new file with a name of its own, 0600 and exclusively.
  std::string temp = path.string() + ".new-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_text(errno));
  int err = ::fchmod(fd, 0600) != 0 ? errno : write_all(fd, data);
  // The data reaches the disk before the rename makes it visible under the name.
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  // rename replaces whatever has the name (a link itself, never its target).
  if (err == 0 && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
  // On any failure the temporary file is removed, and whatever is at path stays as it was.
  if (err != 0) {
    ::unlink(temp.c_str());
    return std::unexpected(os_text(err));
  }
  return {};
}

std::expected<std::string, std::string> read_private_file(const std::filesystem::path& path, size_t max_bytes) {
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open from
  // waiting on a FIFO with no writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_text(errno));
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st{};
  if (::fstat(fd, &st) != 0) return std::unexpected(os_text(errno));
  if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("not a regular file"));
  // Refuses early from the size fstat reports, before reading anything.
  if (static_cast<unsigned long long>(st.st_size) > max_bytes) return std::unexpected(std::string("file too large"));
  std::string data;
  char buf[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_text(errno));
    }
    if (got == 0) break;
    data.append(buf, static_cast<size_t>(got));
    // The size can change under us; the bound holds all the same.
    if (data.size() > max_bytes) return std::unexpected(std::string("file too large"));
  }
  return data;
}

std::expected<void, std::string> create_private_dirs(const std::filesystem::path& dir, PrivateTo /*readers*/) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_text(errno));
  }
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) return std::unexpected(os_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(os_text(ENOTDIR));
  // mkdir of an existing folder passed through EEXIST without looking at its owner, so ownership
  // is checked here.
  if (st.st_uid != ::geteuid()) return std::unexpected(dir.string() + " belongs to another user");
  // Masking with 07777 also compares the setuid, setgid and sticky bits, so 0755 or 01700 is
  // changed to 0700; chmod runs only when the bits differ.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return std::unexpected(os_text(errno));
  return {};
}

}  // namespace qv
