// qv-tunnel-helper: the one part of Quarvelin VPN that runs as root. It brings
// the quarvelin-vpn WireGuard interface up and down with wg-quick and nothing
// else. Its interface is deliberately narrow: one verb, the configuration on
// standard input for "up", and no path, interface name or other free text
// from its caller.
//
//   qv-tunnel-helper up       configuration on standard input
//   qv-tunnel-helper down
//   qv-tunnel-helper status   exit 0 when the interface exists, 1 when not
//
// Exit codes: 0 done; 1 the step failed (why on standard error); 2 usage;
// 3 input refused; 4 not run as root. 126 and 127 are left to pkexec.
#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/exit_status.h"
#include "tunnel/helper/helper_paths.h"
#include "tunnel/helper/run_folder.h"
#include "tunnel/helper/wg_quick_messages.h"
#include "tunnel/process.h"
#include "tunnel/wg_quick/conf_check.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kRefused = 3;
constexpr int kNotRoot = 4;

void say(std::string_view text) {
  std::string line = "qv-tunnel-helper: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

int usage(std::string_view problem) {
  say(problem);
  std::fputs("usage: qv-tunnel-helper up|down|status\n", stderr);
  return kUsage;
}

bool interface_exists() { return ::if_nametoindex(qv::kHelperInterface) != 0; }

// Reads standard input whole, refusing more than a configuration can be.
std::expected<std::string, std::string> read_configuration() {
  std::string conf;
  char buf[8192];
  for (;;) {
    const ssize_t got = ::read(STDIN_FILENO, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(std::string("cannot read the configuration from standard input"));
    }
    if (got == 0) break;
    conf.append(buf, static_cast<size_t>(got));
    if (conf.size() > qv::kMaxWgQuickConfBytes) {
      return std::unexpected("tunnel configuration refused: it is larger than " +
                             std::to_string(qv::kMaxWgQuickConfBytes / 1024) + " KiB");
    }
  }
  if (conf.empty()) return std::unexpected(std::string("no configuration on standard input"));
  return conf;
}

// Runs one of the programs the helper is allowed to run; on failure writes
// what it said (or its exit code) and gives false.
bool run_step(const std::string& program, const std::vector<std::string>& args) {
  auto run = qv::run_process(program, args);
  if (!run) {
    say("cannot run " + program + ": " + run.error());
    return false;
  }
  if (run->exit_code == 0) return true;
  std::string why = qv::wg_quick_failure_text(run->err);
  if (why.empty()) why = program + " " + args.front() + " failed (" + qv::exit_status_text(run->exit_code) + ")";
  std::fputs((why + "\n").c_str(), stderr);
  return false;
}

int up() {
  auto conf = read_configuration();
  if (!conf) {
    say(conf.error());
    return kRefused;
  }
  if (auto refusal = qv::wg_quick_conf_refusal(*conf)) {
    say(*refusal);
    return kRefused;
  }
  if (::geteuid() != 0) {
    say("must run as root");
    return kNotRoot;
  }
  if (auto written = qv::write_run_conf(*conf); !written) {
    say(written.error());
    return kFailed;
  }
  if (!run_step("wg-quick", {"up", qv::kHelperConfPath})) {
    // Nothing runs on it: keep no copy of its key around.
    qv::remove_run_conf();
    return kFailed;
  }
  return 0;
}

int down() {
  if (::geteuid() != 0) {
    say("must run as root");
    return kNotRoot;
  }
  if (!interface_exists()) {
    qv::remove_run_conf();
    return 0;
  }
  // wg-quick undoes its routes and rules too; without its file, or when it
  // fails, removing the interface is what is left.
  if (qv::run_conf_exists() && run_step("wg-quick", {"down", qv::kHelperConfPath})) {
    qv::remove_run_conf();
    return 0;
  }
  if (!run_step("ip", {"link", "delete", "dev", qv::kHelperInterface})) return kFailed;
  qv::remove_run_conf();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Files we make are root's alone, and no variable of our caller's reaches
  // the programs we run.
  ::umask(077);
  ::clearenv();
  ::setenv("PATH", qv::kHelperSearchPath, 1);
  ::setenv("LC_ALL", "C", 1);

  if (argc != 2) return usage(argc < 2 ? "no verb given" : "takes exactly one verb");
  const std::string_view verb = argv[1];
  if (verb == "status") return interface_exists() ? 0 : 1;
  if (verb == "up") return up();
  if (verb == "down") return down();
  return usage("unknown verb");
}
