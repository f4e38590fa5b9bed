/*
 * Tests the PowerShell scripts that run tunnel service commands with elevation. Each script starts
 * one program through Start-Process with -Verb RunAs, waits, and exits with that process's exit
 * code. The checks parse the scripts back with test models of PowerShell quoting, Windows argument
 * splitting and cmd's /c quote rules, so any program path and arguments must arrive unchanged.
 * Installation goes through cmd so the start-type change runs only after a successful install.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnel/windows_service/contract.h"
#include "tunnel/windows_service/elevation_scripts.h"
#include "windows_parsing_models.h"

namespace {

using qv_test::cmd_c_command;
using qv_test::cmd_commands;
using qv_test::read_start_process;
using qv_test::split_windows_args;

// Both paths contain spaces, so they stay whole only if quoted correctly.
constexpr const char* kProgram = "C:\\Program Files\\WireGuard\\wireguard.exe";
constexpr const char* kConf = "C:\\ProgramData\\quarvelin-vpn\\quarvelin-vpn.conf";

// Passed to the cmd model to say which quoted text names an existing program, which decides
// whether cmd keeps or strips the quotes.
bool only_wireguard_is_a_program(const std::string& path) { return path == kProgram; }

TEST(ElevationScripts, RemovalScript) {
  // Removal starts the program directly, and each argument is its own single-quoted PowerShell
  // string.
  EXPECT_EQ(qv::elevated_run_script(kProgram, qv::remove_tunnel_args()),
            "$p = Start-Process -FilePath 'C:\\Program Files\\WireGuard\\wireguard.exe' -ArgumentList "
            "'/removetunnelservice','quarvelin-vpn' -Verb RunAs -WindowStyle Hidden -Wait -PassThru; "
            "exit $p.ExitCode");
}

TEST(ElevationScripts, AnyProgramAndArgumentsArriveUnchanged) {
  // Nothing in a single-quoted PowerShell string is expanded, and each
  // argument is quoted for the command line Start-Process joins them into.
  struct Case {
    std::string program;
    std::vector<std::string> args;
  };
  // The cases cover apostrophes, backticks, dollar expressions, an empty argument, a lone double
  // quote, trailing backslashes and non-ASCII quotation marks.
  const std::vector<Case> cases = {
      {kProgram, qv::remove_tunnel_args()},
      {"C:\\it's\\w.exe", {"a b", "it's", "x`y$z", "$(Remove-Item C:\\)", "\"", ""}},
      {"C:\\\xE2\x80\x98q\xE2\x80\x99\\w.exe", {"\xE2\x80\x9Bq\xE2\x80\x9A", "''", "tail\\", "a\\\"b"}},
  };
  for (const Case& c : cases) {
    // read_start_process recovers the -FilePath and -ArgumentList values, and split_windows_args
    // splits the joined command line back into the separate arguments.
    const auto started = read_start_process(qv::elevated_run_script(c.program, c.args));
    ASSERT_TRUE(started) << c.program;
    EXPECT_EQ(started->program, c.program);
    EXPECT_EQ(split_windows_args(started->arguments), c.args) << started->arguments;
  }
  // Only quote characters are doubled, the non-ASCII one included. Dollar signs, double quotes and
  // backticks stay as they are because a single-quoted string expands nothing.
  EXPECT_EQ(qv::powershell_quote("it's"), "'it''s'");
  EXPECT_EQ(qv::powershell_quote("\xE2\x80\x99"), "'\xE2\x80\x99\xE2\x80\x99'");
  EXPECT_EQ(qv::powershell_quote("$a \"b\" `c"), "'$a \"b\" `c'");
}

TEST(ElevationScripts, InstallScript) {
  // The whole cmd line sits inside one extra pair of double quotes after /s /c, and && makes the
  // start type demand only after the install command succeeds.
  EXPECT_EQ(qv::elevated_install_script(kProgram, kConf),
            "$p = Start-Process -FilePath 'cmd.exe' -ArgumentList '/s /c \"\"C:\\Program Files\\WireGuard\\"
            "wireguard.exe\" /installtunnelservice \"C:\\ProgramData\\quarvelin-vpn\\quarvelin-vpn.conf\" && "
            "sc.exe config WireGuardTunnel$quarvelin-vpn start= demand\"' -Verb RunAs -WindowStyle Hidden -Wait "
            "-PassThru; exit $p.ExitCode");
}

TEST(ElevationScripts, CmdRunsTheInstallThenTheStartTypeWithPathsWhole) {
  const std::vector<std::vector<std::string>> expected = {
      {kProgram, "/installtunnelservice", kConf},
      {"sc.exe", "config", "WireGuardTunnel$quarvelin-vpn", "start=", "demand"},
  };
  // Each run uses the default configuration path and one with spaces in two directories.
  for (const std::string& conf : {std::string(kConf), std::string("C:\\Program Data\\my tunnels\\quarvelin-vpn.conf")}) {
    const auto started = read_start_process(qv::elevated_install_script(kProgram, conf));
    ASSERT_TRUE(started);
    EXPECT_EQ(started->program, "cmd.exe");
    const std::string switches = "/s /c ";
    ASSERT_EQ(started->arguments.rfind(switches, 0), 0u) << started->arguments;
    // The true flag models /s, under which cmd strips only the outermost quote pair, leaving both
    // paths quoted and whole.
    const std::string command = cmd_c_command(started->arguments.substr(switches.size()), true,
                                              &only_wireguard_is_a_program);
    auto want = expected;
    want[0][2] = conf;
    EXPECT_EQ(cmd_commands(command), want) << command;
  }
}

TEST(ElevationScripts, WithoutTheOuterQuotesCmdWouldSplitTheProgramPath) {
  // What "/c" alone does to the bare command: four quotes, so cmd strips the
  // first and the last and looks for a program called C:\Program.
  const std::string bare = qv::install_command(kProgram, kConf);
  const auto commands = cmd_commands(cmd_c_command(bare, false, &only_wireguard_is_a_program));
  EXPECT_EQ(commands.front().front(), "C:\\Program");
  // The two-quote exception keeps a lone quoted program as it is.
  EXPECT_EQ(cmd_c_command("\"" + std::string(kProgram) + "\"", false, &only_wireguard_is_a_program),
            "\"" + std::string(kProgram) + "\"");
}

TEST(ElevationScripts, PowerShellCommandLineAndServiceRuns) {
  // Each list is fixed. The service name is the tunnel's name after a fixed prefix and a dollar
  // sign, the same name used in the install script.
  EXPECT_EQ(qv::powershell_args("S"), (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", "S"}));
  EXPECT_EQ(qv::service_query_args(), (std::vector<std::string>{"query", "WireGuardTunnel$quarvelin-vpn"}));
  EXPECT_EQ(qv::service_stop_args(), (std::vector<std::string>{"stop", "WireGuardTunnel$quarvelin-vpn"}));
  EXPECT_EQ(qv::service_start_args(), (std::vector<std::string>{"start", "WireGuardTunnel$quarvelin-vpn"}));
}

}  // namespace
