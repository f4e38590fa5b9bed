// qv-tunnel-helper: the one part of Quarvelin VPN that runs as root. It brings
// the quarvelin-vpn WireGuard interface up and down with wg-quick, holds the
// kill switch while a full tunnel is meant to run, and points the system's
// DNS at the tunnel's servers. Its interface is deliberately narrow: one
// verb, the configuration on standard input for "up", and no path, interface
// name or other free text from its caller.
//
//   qv-tunnel-helper up       configuration on standard input; replaces a
//                             tunnel of ours that runs (or dropped)
//   qv-tunnel-helper down     takes everything of ours down, the kill switch last
//   qv-tunnel-helper status   exit 0 when the tunnel is up, 1 when not; what
//                             it found on standard output (tunnel_health.h)
//
// Exit codes: 0 done; 1 the step failed (why on standard error); 2 usage;
// 3 input refused; 4 not run as root. 126 and 127 are left to pkexec.
//
// Every verb run as root holds an exclusive lock for its whole run, so two
// runs never interleave. Before each step it records what it has set up
// (helper_record.h): a run killed part-way is undone by the next one.
#include <net/if.h>
#include <netdb.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel/helper/helper_paths.h"
#include "tunnel/helper/helper_steps.h"
#include "tunnel/helper/kill_switch.h"
#include "tunnel/helper/resolver.h"
#include "tunnel/helper/run_folder.h"
#include "tunnel/process.h"
#include "tunnel/wg_quick/conf_check.h"
#include "tunnel/wg_quick/conf_reading.h"
#include "tunnel/wg_quick/helper_record.h"
#include "tunnel/wg_quick/net_text.h"
#include "tunnel/wg_quick/tunnel_health.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kRefused = 3;
constexpr int kNotRoot = 4;

// wg-quick's routing table (and fwmark) for a full tunnel, unless it was taken.
constexpr std::uint32_t kWgQuickDefaultTable = 51820;

// A request to stop (the terminal closed, the caller was ended) lets the
// running step finish; a bring-up then undoes itself instead of going on.
volatile sig_atomic_t g_stop_signal = 0;

void on_stop(int sig) { g_stop_signal = sig; }
// A caller that stopped reading our standard error must not end us part-way.
void on_pipe(int) {}

void catch_signals() {
  struct sigaction sa{};
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sa.sa_handler = on_stop;
  for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) ::sigaction(sig, &sa, nullptr);
  // A handler, not SIG_IGN: handlers go back to the default in the programs
  // we start, an ignored signal would stay ignored there.
  sa.sa_handler = on_pipe;
  ::sigaction(SIGPIPE, &sa, nullptr);
}

void say(std::string_view text) {
  std::string line = "qv-tunnel-helper: " + std::string(text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

void print_raw(const std::string& text) { std::fputs((text + "\n").c_str(), stderr); }

int usage(std::string_view problem) {
  say(problem);
  std::fputs("usage: qv-tunnel-helper up|down|status\n", stderr);
  return kUsage;
}

int interface_index() { return static_cast<int>(::if_nametoindex(qv::kHelperInterface)); }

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

std::optional<qv::HelperRecord> current_record(const qv::RunFolder& folder) {
  auto text = qv::read_run_file(folder, qv::kHelperRecordName);
  if (!text) return std::nullopt;
  return qv::parse_helper_record(*text);
}

std::expected<void, std::string> save_record(const qv::RunFolder& folder, const qv::HelperRecord& record) {
  return qv::write_run_file(folder, qv::kHelperRecordName, qv::helper_record_text(record), 0644);
}

// Runs a program and gives its standard output (empty when it failed).
std::string output_of(const std::string& program, const std::vector<std::string>& args) {
  auto run = qv::run_process(program, args);
  if (!run || run->exit_code != 0) return {};
  return run->out;
}

bool kill_switch_loaded() {
  auto run = qv::run_process("nft", {"list", "table", qv::kKillSwitchFamily, qv::kKillSwitchTable});
  return run && run->exit_code == 0;
}

// The peer the interface runs, as wg reports it (root only).
std::optional<std::string> running_peer() {
  const std::string out = output_of("wg", {"show", qv::kHelperInterface, "peers"});
  if (out.empty()) return std::nullopt;
  return out.substr(0, out.find('\n'));
}

// wg-quick's routing table: the fwmark it gave the interface, 0 when none.
std::uint32_t wg_quick_table() {
  std::string out = output_of("wg", {"show", qv::kHelperInterface, "fwmark"});
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  std::uint32_t mark = 0;
  const bool hex = out.starts_with("0x");
  const char* first = out.data() + (hex ? 2 : 0);
  auto [end, ec] = std::from_chars(first, out.data() + out.size(), mark, hex ? 16 : 10);
  return ec == std::errc() && end == out.data() + out.size() ? mark : 0;
}

// What wg-quick leaves behind when its interface vanished before its own
// "down" could run: the routing rules of a full tunnel and its nftables
// tables. A suppress rule on main goes only with a rule to the tunnel's
// table: another full tunnel on the machine has one of its own.
void sweep_wg_quick_leftovers(std::uint32_t table, std::vector<std::string>& problems) {
  const std::string table_text = std::to_string(table ? table : kWgQuickDefaultTable);
  for (auto [family, flag] : {std::pair{AF_INET, "-4"}, std::pair{AF_INET6, "-6"}}) {
    auto counts = qv::count_rules(static_cast<unsigned char>(family), table ? table : kWgQuickDefaultTable);
    if (!counts) {
      problems.push_back(counts.error());
      continue;
    }
    for (int i = 0; i < counts->to_table; ++i) {
      if (auto r = qv::run_step("ip", {flag, "rule", "delete", "table", table_text}); !r) problems.push_back(r.error());
    }
    if (counts->to_table > 0 && counts->suppress_main > 0) {
      if (auto r = qv::run_step("ip", {flag, "rule", "delete", "table", "main", "suppress_prefixlength", "0"}); !r) {
        problems.push_back(r.error());
      }
    }
  }
  const std::string tables = output_of("nft", {"list", "tables"});
  for (const char* family : {"ip", "ip6"}) {
    const std::string name = std::string("wg-quick-") + qv::kHelperInterface;
    if (tables.find(std::string("table ") + family + " " + name + "\n") == std::string::npos) continue;
    if (auto r = qv::run_step("nft", {"delete", "table", family, name}); !r) problems.push_back(r.error());
  }
}

// Takes down everything of ours that `record` (or, without one, a
// configuration file of ours) says may be there: the interface through
// wg-quick (or, failing that, directly), wg-quick's leftovers, our DNS
// settings, the configuration file, and last the kill switch, unless the
// caller keeps it for the tunnel that replaces this one. An interface of
// that name that is not ours is left alone and reported.
std::vector<std::string> take_down_ours(const qv::RunFolder& folder, std::optional<qv::HelperRecord> record,
                                        bool keep_kill_switch) {
  std::vector<std::string> problems;
  if (record) {
    record->phase = qv::RecordPhase::TakingDown;
    (void)save_record(folder, *record);  // a full /run must not stop a teardown
  }
  const bool have_conf = qv::read_run_file(folder, qv::kHelperConfName).has_value();
  if (const int index = interface_index(); index != 0) {
    // A record from before the interface existed (a bring-up killed early)
    // still counts: that interface is the one it was making.
    const bool ours = record ? (record->ifindex == 0 || record->ifindex == index) : have_conf;
    if (!ours) {
      problems.push_back(std::string("a ") + qv::kHelperInterface +
                         " interface that this helper did not bring up is there; it is left as it is");
    } else if (!have_conf || !qv::run_step("wg-quick", {"down", qv::kHelperConfPath})) {
      if (auto r = qv::run_step("ip", {"link", "delete", "dev", qv::kHelperInterface}); !r) problems.push_back(r.error());
    }
  }
  sweep_wg_quick_leftovers(record ? record->table : 0, problems);
  if (record) {
    if (auto r = qv::undo_dns(folder, record->dns); !r) problems.push_back(r.error());
  }
  qv::remove_run_file(folder, qv::kHelperConfName);
  if (!keep_kill_switch && kill_switch_loaded()) {
    if (auto r = qv::run_step("nft", {"-f", "-"}, qv::kill_switch_removal_script()); !r) problems.push_back(r.error());
  }
  if (!keep_kill_switch || !record) {
    qv::remove_run_file(folder, qv::kHelperRecordName);
  }
  return problems;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += (out.empty() ? "" : "; ") + line;
  return out;
}

// The peer's endpoint as an address: the kill switch lets exactly it
// through, and wg-quick is given the same address, so both agree.
std::expected<qv::Endpoint, std::string> endpoint_address(const qv::WgPeer& peer) {
  if (peer.endpoint.empty()) return std::unexpected(std::string("the peer has no Endpoint"));
  auto endpoint = qv::parse_endpoint(peer.endpoint);
  if (!endpoint) return std::unexpected("the peer's Endpoint \"" + peer.endpoint + "\" is not host:port");
  if (qv::is_inet_address(endpoint->host)) return *endpoint;
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  if (int rc = ::getaddrinfo(endpoint->host.c_str(), nullptr, &hints, &found); rc != 0 || found == nullptr) {
    return std::unexpected("cannot find the address of " + endpoint->host + ": " + ::gai_strerror(rc));
  }
  char text[NI_MAXHOST];
  const int rc = ::getnameinfo(found->ai_addr, found->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
  ::freeaddrinfo(found);
  if (rc != 0) return std::unexpected("cannot find the address of " + endpoint->host + ": " + ::gai_strerror(rc));
  endpoint->host = text;
  return *endpoint;
}

std::string endpoint_text(const qv::Endpoint& e) {
  return (qv::is_inet6_address(e.host) ? "[" + e.host + "]" : e.host) + ":" + std::to_string(e.port);
}

// Why a bring-up failed: a program's own words (wg-quick's, nft's), shown as
// they are, or ours, shown with our name. Empty when it was interrupted.
struct Failure {
  std::string text;
  bool ours = true;
};

std::unexpected<Failure> ours(std::string text) { return std::unexpected(Failure{std::move(text), true}); }
std::unexpected<Failure> theirs(std::string text) { return std::unexpected(Failure{std::move(text), false}); }

// The bring-up proper, after the input passed and the lock is held. The
// caller undoes what was done when it fails.
std::expected<void, Failure> bring_up(const qv::RunFolder& folder, const std::string& conf,
                                          qv::HelperRecord& record) {
  const qv::WgConf wg = qv::read_wg_conf(conf);
  record.full_tunnel = qv::is_full_tunnel(wg);
  record.peer = wg.peers.empty() ? "" : wg.peers.front().public_key;
  std::string for_wg_quick = qv::conf_without_dns(conf);
  qv::KillSwitchPlan plan;
  if (record.full_tunnel) {
    auto endpoint = endpoint_address(wg.peers.front());
    if (!endpoint) return ours(endpoint.error());
    for_wg_quick = qv::conf_with_endpoint(for_wg_quick, endpoint_text(*endpoint));
    plan = {endpoint->host, endpoint->port};
  }
  auto stopped = [] { return g_stop_signal != 0; };

  if (auto saved = save_record(folder, record); !saved) return ours(saved.error());
  if (auto written = qv::write_run_file(folder, qv::kHelperConfName, for_wg_quick, 0600); !written) {
    return ours(written.error());
  }

  // The kill switch is in place before the interface exists; at a swap the
  // old table is replaced by the new in one step.
  if (record.full_tunnel) {
    if (auto loaded = qv::run_step("nft", {"-f", "-"}, qv::kill_switch_script(plan)); !loaded) {
      return ours("cannot load the kill switch: " + loaded.error());
    }
    record.kill_switch = true;
  } else if (record.kill_switch) {
    if (auto lifted = qv::run_step("nft", {"-f", "-"}, qv::kill_switch_removal_script()); !lifted) {
      return ours("cannot lift the kill switch: " + lifted.error());
    }
    record.kill_switch = false;
  }
  if (auto saved = save_record(folder, record); !saved) return ours(saved.error());
  if (stopped()) return ours("");

  auto up = qv::run_step("wg-quick", {"up", qv::kHelperConfPath});
  record.ifindex = interface_index();
  if (record.ifindex != 0) record.table = wg_quick_table();
  (void)save_record(folder, record);
  if (!up) return theirs(up.error());
  if (stopped()) return ours("");

  if (!wg.dns_servers.empty() || !wg.dns_search.empty()) {
    record.dns = qv::choose_dns_method();
    if (auto saved = save_record(folder, record); !saved) return ours(saved.error());
    if (auto applied = qv::apply_dns(folder, record.dns, {wg.dns_servers, wg.dns_search}); !applied) {
      return ours("cannot set the tunnel's DNS servers: " + applied.error());
    }
  }
  if (stopped()) return ours("");

  record.phase = qv::RecordPhase::Up;
  const qv::TunnelView view = qv::judge_tunnel(qv::read_link_facts(qv::kHelperInterface), record, running_peer());
  if (!view.up) return ours("the tunnel did not come up: " + view.why_not);
  if (auto saved = save_record(folder, record); !saved) return ours(saved.error());
  return {};
}

bool need_root() {
  if (::geteuid() == 0) return true;
  say("must run as root");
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
  if (!need_root()) return kNotRoot;
  auto folder = qv::lock_run_folder();
  if (!folder) {
    say(folder.error());
    return kFailed;
  }
  auto previous = current_record(*folder);
  if (previous && previous->phase != qv::RecordPhase::Up) {
    // A helper run died part-way (nobody else holds the lock): undo all of it.
    (void)take_down_ours(*folder, previous, false);
    previous.reset();
  }
  if (const int index = interface_index(); index != 0 && !(previous && previous->ifindex == index)) {
    say(std::string("a ") + qv::kHelperInterface +
        " interface that this helper did not bring up exists; it is left as it is and no tunnel was brought up");
    return kFailed;
  }

  qv::HelperRecord record;
  if (previous) {
    // Ours runs (a swap) or dropped: it goes, all but the kill switch, which
    // the new one's replaces.
    auto problems = take_down_ours(*folder, previous, true);
    record.kill_switch = previous->kill_switch && kill_switch_loaded();
    if (interface_index() != 0) {
      say("the running tunnel would not go down: " + joined(problems));
      (void)save_record(*folder, *previous);  // still ours, still up
      return kFailed;
    }
  }

  auto done = bring_up(*folder, *conf, record);
  if (done) return 0;
  if (g_stop_signal != 0) {
    say("the bring-up was interrupted by " + qv::signal_name(g_stop_signal) + "; everything it did is undone");
  } else if (done.error().ours) {
    say(done.error().text);
  } else {
    print_raw(done.error().text);
  }
  if (auto problems = take_down_ours(*folder, record, false); !problems.empty()) {
    say("could not undo all of the bring-up: " + joined(problems));
  }
  return kFailed;
}

int down() {
  if (!need_root()) return kNotRoot;
  // Without our folder nothing of ours is up: a bring-up writes its record
  // there before it sets up anything. Nothing is made just to take down.
  auto folder = qv::lock_run_folder(false);
  if (!folder) {
    say(folder.error());
    return kFailed;
  }
  if (folder->dir < 0) return 0;
  auto problems = take_down_ours(*folder, current_record(*folder), false);
  if (problems.empty()) return 0;
  for (const std::string& problem : problems) say(problem);
  return kFailed;
}

int status() {
  std::optional<qv::HelperRecord> record;
  std::optional<std::string> peer;
  bool kill_switch_checked = false;
  bool kill_switch_present = false;
  std::optional<qv::RunFolder> held;
  if (::geteuid() == 0) {
    // As root: the lock (no half-done step is seen), the peer the interface
    // runs and the kill switch as the kernel has them.
    auto folder = qv::lock_run_folder(false);
    if (!folder) {
      say(folder.error());
      return kFailed;
    }
    held.emplace(std::move(*folder));
    if (held->dir >= 0) record = current_record(*held);
    if (interface_index() != 0) peer = running_peer();
    kill_switch_checked = true;
    kill_switch_present = kill_switch_loaded();
  } else {
    record = qv::load_helper_record();
  }
  qv::TunnelView view = qv::judge_tunnel(qv::read_link_facts(qv::kHelperInterface), record, peer);
  if (kill_switch_checked) view.kill_switch = kill_switch_present;
  std::fputs(qv::tunnel_view_text(view).c_str(), stdout);
  return view.up ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Files we make are root's alone unless said otherwise, and no variable of
  // our caller's reaches the programs we run.
  ::umask(077);
  ::clearenv();
  ::setenv("PATH", qv::kHelperSearchPath, 1);
  ::setenv("LC_ALL", "C", 1);
  catch_signals();

  if (argc != 2) return usage(argc < 2 ? "no verb given" : "takes exactly one verb");
  const std::string_view verb = argv[1];
  if (verb == "status") return status();
  if (verb == "up") return up();
  if (verb == "down") return down();
  return usage("unknown verb");
}
