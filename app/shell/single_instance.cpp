#include "app/shell/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "app/app_identity.h"
#include "platform/log.h"
#include "platform/private_file.h"

namespace qv {
namespace {

constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.socket";

// The running instance makes its socket right after it takes the lock, so a
// refused connection means it is in between, or gone and its lock about to be
// free. This is how long a later start keeps trying before it gives up.
constexpr int kHandOverTries = 200;
constexpr useconds_t kHandOverPauseUs = 50'000;

std::string errno_text(int err) { return std::strerror(err); }

bool socket_address(const std::filesystem::path& path, sockaddr_un& addr) {
  const std::string text = path.string();
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (text.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return true;
}

// Our socket, made anew: whatever stood at its name was left by an instance
// that is gone (we hold the lock now).
int make_listener(const std::filesystem::path& path) {
  sockaddr_un addr;
  if (!socket_address(path, addr)) {
    log_line("shell: the instance socket's path is too long: " + path.string());
    return -1;
  }
  ::unlink(addr.sun_path);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    log_line("shell: no instance socket: " + errno_text(errno));
    return -1;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
    log_line("shell: no instance socket at " + path.string() + ": " + errno_text(errno));
    ::close(fd);
    return -1;
  }
  return fd;
}

// A connection is the whole request: only this user can reach the folder.
bool ask_to_show(const std::filesystem::path& path) {
  sockaddr_un addr;
  if (!socket_address(path, addr)) return false;
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool asked = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return asked;
}

bool take_lock(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0; }

struct Listener {
  std::function<void()> show;
};

gboolean on_later_start(gint fd, GIOCondition, gpointer data) {
  auto* listener = static_cast<Listener*>(data);
  bool asked = false;
  for (;;) {
    const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0) break;
    ::close(peer);
    asked = true;
  }
  if (asked) {
    log_line("shell: started again: showing the window");
    listener->show();
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

std::filesystem::path instance_folder() {
  return std::filesystem::path(g_get_user_runtime_dir()) / kAppIdentifier;
}

InstanceClaim claim_instance(const std::filesystem::path& folder) {
  InstanceClaim claim;
  if (auto made = create_private_dirs(folder); !made) {
    log_line("shell: cannot make " + folder.string() + " for the one-instance lock: " + made.error());
    return claim;
  }
  const std::filesystem::path lock_path = folder / kLockName;
  const std::filesystem::path socket_path = folder / kSocketName;
  // Held, never closed, for the life of the process: the kernel lets go of
  // it when the process ends, however it ends.
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    log_line("shell: cannot open the one-instance lock " + lock_path.string() + ": " + errno_text(errno));
    return claim;
  }
  for (int attempt = 0; attempt < kHandOverTries; ++attempt) {
    if (take_lock(lock_fd)) {
      claim.listen_fd = make_listener(socket_path);
      return claim;
    }
    if (errno != EWOULDBLOCK) {
      log_line("shell: cannot take the one-instance lock " + lock_path.string() + ": " + errno_text(errno));
      return claim;
    }
    if (ask_to_show(socket_path)) {
      ::close(lock_fd);
      claim.role = InstanceRole::HandedOver;
      return claim;
    }
    ::usleep(kHandOverPauseUs);
  }
  ::close(lock_fd);
  claim.role = InstanceRole::NoAnswer;
  return claim;
}

void listen_for_later_starts(const InstanceClaim& claim, std::function<void()> show) {
  if (claim.listen_fd < 0) return;
  g_unix_fd_add(claim.listen_fd, G_IO_IN, on_later_start, new Listener{std::move(show)});
}

}  // namespace qv
