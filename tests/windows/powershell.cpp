// Stand-in for Windows PowerShell running our two elevated scripts (see
// fake_scm.h): the removal through the WireGuard program and the install
// through cmd.exe, each recognised exactly as the scripts are written.
#include <regex>

#include "fake_scm.h"

using fake_scm::Json;

namespace {

// A single-quoted PowerShell string with '' inside standing for one quote; only the ASCII quote is
// matched.
const std::string kPsString = R"('(?:[^']|'')*')";
// Group 1 holds the quoted FilePath and group 2 the whole comma-separated ArgumentList;
// regex_match requires the entire script to match.
const std::regex kStart(R"(\$p = Start-Process -FilePath ()" + kPsString + R"() -ArgumentList ()" + kPsString +
                        "(?:," + kPsString + R"()*) -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit \$p\.ExitCode)");
// What cmd.exe is given for the install: "/s /c", then the command in one
// more pair of quotes, which /s takes off whole.
const std::regex kInstall(R"re(/s /c ""([^"]*)" /installtunnelservice "([^"]*)" && sc\.exe config (\S+) start= demand")re");

constexpr const char* kDeclined =
    "Start-Process : This command cannot be run due to the error: The operation was canceled by the user.";

// Unquotes every string in text, so 'it''s' gives it's. The extra ++i skips the second quote of
// each pair.
std::vector<std::string> ps_strings(const std::string& text) {
  static const std::regex one(kPsString);
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), one); it != std::sregex_iterator(); ++it) {
    const std::string quoted = it->str();
    std::string value;
    for (size_t i = 1; i + 1 < quoted.size(); ++i) {
      value += quoted[i];
      if (quoted[i] == '\'') ++i;  // '' is one quote
    }
    out.push_back(value);
  }
  return out;
}

// The arguments a program reads from its command line: blanks split, double
// quotes group (all of the rules our scripts need).
std::vector<std::string> windows_args(const std::string& line) {
  // A quoted token yields its contents without quotes, and any other token a run of non-blanks:
  // /removetunnelservice "my tunnel" gives two arguments.
  static const std::regex token(R"x("([^"]*)"|(\S+))x");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(line.begin(), line.end(), token); it != std::sregex_iterator(); ++it) {
    out.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  return out;
}

// A list of strings as Python's repr writes it: ['a', "it's"].
std::string python_repr(const std::vector<std::string>& items) {
  // Double quotes are used only when s contains ' and no ", so it's prints as "it's". Bytes from
  // 0x80 up are copied unchanged.
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    const std::string& s = items[i];
    const char quote = s.find('\'') != std::string::npos && s.find('"') == std::string::npos ? '"' : '\'';
    out += quote;
    for (const char c : s) {
      const auto u = static_cast<unsigned char>(c);
      if (c == '\\' || c == quote) {
        out += '\\';
        out += c;
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\r') {
        out += "\\r";
      } else if (c == '\t') {
        out += "\\t";
      } else if (u < 0x20 || u == 0x7F) {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\x";
        out += kHex[u >> 4];
        out += kHex[u & 0xF];
      } else {
        out += c;
      }
    }
    out += quote;
  }
  return out + "]";
}

// The call is recorded before any check, so tests also see command lines that get rejected.
int powershell_main(const std::vector<std::string>& argv) {
  fake_scm::Scm scm;
  scm.record("powershell", argv);
  if (argv.size() != 4 || argv[0] != "-NoProfile" || argv[1] != "-NonInteractive" || argv[2] != "-Command") {
    fake_scm::write_err("fake powershell: unexpected command line\n");
    return 2;
  }
  const std::string& script = argv[3];
  const Json& modes = scm.modes();

  std::smatch started;
  if (!std::regex_match(script, started, kStart)) {
    fake_scm::write_err("fake powershell: unrecognised script\n");
    return 2;
  }
  // Start-Process joins the list with blanks into the program's command line.
  const std::string target = ps_strings(started[1].str()).front();
  std::string line;
  for (const std::string& piece : ps_strings(started[2].str())) line += (line.empty() ? "" : " ") + piece;
  std::smatch install;
  // cmd.exe is accepted only for the install line. Its groups are the WireGuard program, the conf
  // path and the service name.
  const bool installing = target == "cmd.exe" && std::regex_match(line, install, kInstall);
  if (target == "cmd.exe" && !installing) {
    fake_scm::write_err("fake powershell: unrecognised cmd.exe command line\n");
    return 2;
  }
  const std::string program = installing ? install[1].str() : target;
  // Existence is checked before the decline mode, so a missing program gives this message even
  // when decline is set.
  if (!fake_scm::is_file(program)) {
    fake_scm::write_err(
        "Start-Process : This command cannot be run due to the error: The system cannot find the file specified.\n");
    return 1;
  }
  if (fake_scm::truthy(modes.value("decline", Json(false)))) {
    fake_scm::write_err(std::string(kDeclined) + "\n");
    return 1;
  }

  // Removal expects exactly /removetunnelservice NAME and acts on the service
  // WireGuardTunnel$NAME.
  if (!installing) {
    const auto args = windows_args(line);
    if (args.size() != 2 || args[0] != "/removetunnelservice") {
      fake_scm::write_err("fake powershell: unexpected wireguard arguments " + python_repr(args) + "\n");
      return 2;
    }
    const std::string name = "WireGuardTunnel$" + args[1];
    auto service = scm.service();
    if (!service || service->value("name", std::string()) != name) {
      // A missing or differently named service returns remove_missing_exit, which defaults to 1.
      return static_cast<int>(fake_scm::as_int(modes.value("remove_missing_exit", Json(1)), 1));
    }
    if (!fake_scm::truthy(modes.value("remove_keeps_service", Json(false)))) scm.save(std::nullopt);
    return 0;
  }

  // install_exit forces the result without creating a service; it prints install_stderr first, and
  // a non-numeric value gives 0.
  if (modes.contains("install_exit")) {
    fake_scm::write_err(modes.value("install_stderr", std::string()));
    return static_cast<int>(fake_scm::as_int(modes["install_exit"], 0));
  }
  const std::string conf = install[2].str();
  // The tunnel name is the conf file's stem, so C:\t\wg0.conf requires the service name
  // WireGuardTunnel$wg0; otherwise the install exits 1.
  const std::string tunnel = fake_scm::utf8(std::filesystem::path(fake_scm::wide(conf)).stem().native());
  if (!fake_scm::is_file(conf) || install[3].str() != "WireGuardTunnel$" + tunnel) return 1;
  // The service begins STOPPED. start then moves it to RUNNING or START_PENDING and loads its
  // configuration before it is saved.
  Json service = Json::object();
  service["name"] = "WireGuardTunnel$" + tunnel;
  service["state"] = "STOPPED";
  service["conf_path"] = conf;
  service["start"] = "demand";
  scm.start(service);
  scm.save(service);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return powershell_main(fake_scm::utf8_args(argc, argv)); }
