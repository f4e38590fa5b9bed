// The one runner for every child process: PATH search, arguments passed
// separately, standard input from /dev/null (or the given text), both outputs
// captured in full.
#include "tunnel/process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

extern char** environ;

namespace qv {
namespace {

std::string os_error_text(int err) { return std::system_category().message(err); }

// Closes whatever it holds when it goes out of scope.
struct Fd {
  int fd = -1;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Feeds the input and reads both outputs until each reports end of file.
// Doing all three together keeps a child that fills one pipe while we wait on
// another from blocking. The input goes through a socket so that a child that
// exits without reading it gives us EPIPE instead of a SIGPIPE that would end
// the whole program.
void exchange(Fd& in_fd, std::string_view input, Fd& out_fd, Fd& err_fd, std::string& out, std::string& err) {
  char buf[65536];
  if (in_fd.fd >= 0 && input.empty()) in_fd.reset();
  while (in_fd.fd >= 0 || out_fd.fd >= 0 || err_fd.fd >= 0) {
    pollfd fds[3];
    Fd* owners[3];
    std::string* sinks[3];
    nfds_t n = 0;
    for (auto [fd, sink] : {std::pair{&out_fd, &out}, std::pair{&err_fd, &err}}) {
      if (fd->fd < 0) continue;
      fds[n] = {fd->fd, POLLIN, 0};
      owners[n] = fd;
      sinks[n++] = sink;
    }
    if (in_fd.fd >= 0) {
      fds[n] = {in_fd.fd, POLLOUT, 0};
      owners[n] = &in_fd;
      sinks[n++] = nullptr;
    }
    if (::poll(fds, n, -1) < 0) {
      if (errno == EINTR) continue;
      // Should never happen; give up on the output rather than spin.
      in_fd.reset();
      out_fd.reset();
      err_fd.reset();
      return;
    }
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (sinks[i] == nullptr) {
        ssize_t sent = ::send(in_fd.fd, input.data(), input.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent > 0) input.remove_prefix(static_cast<size_t>(sent));
        const bool failed = sent < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK;
        if (input.empty() || failed) in_fd.reset();  // closing is the child's end of input
        continue;
      }
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        owners[i]->reset();
      }
    }
  }
}

std::expected<ProcessResult, std::string> run(const std::string& program, const std::vector<std::string>& args,
                                              std::optional<std::string_view> input) {
  // Close-on-exec everywhere, so a child started by another thread at the same
  // moment never inherits our ends (we would wait for its end of file).
  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  Fd out_read{out_pipe[0]}, out_write{out_pipe[1]};
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return std::unexpected(os_error_text(errno));
  Fd err_read{err_pipe[0]}, err_write{err_pipe[1]};
  Fd in_ours, in_theirs;
  if (input) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return std::unexpected(os_error_text(errno));
    in_ours.fd = pair[0];
    in_theirs.fd = pair[1];
    // The child only reads; we only write.
    ::shutdown(in_ours.fd, SHUT_RD);
    ::shutdown(in_theirs.fd, SHUT_WR);
  }

  posix_spawn_file_actions_t actions;
  if (int rc = posix_spawn_file_actions_init(&actions); rc != 0) return std::unexpected(os_error_text(rc));
  struct ActionsGuard {
    posix_spawn_file_actions_t* a;
    ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
  } actions_guard{&actions};
  // dup2 onto 0, 1 and 2 clears close-on-exec for the child's copies only.
  int rc = input ? posix_spawn_file_actions_adddup2(&actions, in_theirs.fd, 0)
                 : posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
  if (rc != 0) return std::unexpected(os_error_text(rc));

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  if (rc != 0) return std::unexpected(os_error_text(rc));

  // Our copies of the child's ends must go, or the reads never see end of file.
  out_write.reset();
  err_write.reset();
  in_theirs.reset();

  ProcessResult result;
  exchange(in_ours, input.value_or(std::string_view{}), out_read, err_read, result.out, result.err);

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
  if (WIFEXITED(status)) {
    result.exit_code = static_cast<std::uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    // The shell's convention: killed by a signal reads as 128 + its number.
    result.exit_code = 128u + static_cast<std::uint32_t>(WTERMSIG(status));
    result.signal = WTERMSIG(status);
  } else {
    result.exit_code = 1;
  }
  return result;
}

}  // namespace

std::expected<ProcessResult, std::string> run_process(const std::string& program,
                                                      const std::vector<std::string>& args) {
  return run(program, args, std::nullopt);
}

std::expected<ProcessResult, std::string> run_process_with_input(const std::string& program,
                                                                 const std::vector<std::string>& args,
                                                                 std::string_view input) {
  return run(program, args, input);
}

}  // namespace qv
