/*
 * Checks the Windows command-line builder in three ways: how quote_windows_arg escapes single
 * arguments, a round trip of a whole line, and the exact line built for an elevation script. The
 * round trip feeds windows_command_line's output to split_windows_args, a test model of the
 * system's argument splitter, and expects the program name first and every argument back
 * unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tunnel/windows_service/elevation_scripts.h"
#include "tunnel/windows_command_line.h"
#include "windows_parsing_models.h"

namespace {

TEST(WindowsCommandLine, QuotesEachArgumentByTheStandardRules) {
  struct Case {
    std::string arg, quoted;
  };
  // The empty argument becomes a pair of quotes. Tab, newline and vertical tab count as blanks
  // that force quoting, just as a space does.
  const std::vector<Case> cases = {
      {"query", "query"},
      {"WireGuardTunnel$quarvelin-vpn", "WireGuardTunnel$quarvelin-vpn"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"a\tb", "\"a\tb\""},
      {"a\nb", "\"a\nb\""},
      {"a\vb", "\"a\vb\""},
      {"a\"b", "\"a\\\"b\""},
      {"a\\b", "a\\b"},                      // no blank, no quote: left bare
      {"a\\\\b c", "\"a\\\\b c\""},          // backslashes not before a quote stay single
      {"a\\\"b", "\"a\\\\\\\"b\""},          // backslash then quote: 2n+1 backslashes
      {"a b\\", "\"a b\\\\\""},              // trailing backslash doubled before the closing quote
      {"C:\\Program Files\\", "\"C:\\Program Files\\\\\""},
      {"\"", "\"\\\"\""},
      {"'/c','x'", "'/c','x'"},
  };
  for (const Case& c : cases) EXPECT_EQ(qv::quote_windows_arg(c.arg), c.quoted) << c.arg;
}

TEST(WindowsCommandLine, EveryArgumentComesBackUnchanged) {
  // Real scripts, which carry their own quotes and spaces, sit beside edge cases: runs of
  // backslashes before a quote, at the end of an argument, and around tabs.
  const std::vector<std::string> args = {
      "-NoProfile", "-NonInteractive", "-Command",
      qv::elevated_run_script("C:\\Program Files\\WireGuard\\wireguard.exe", {"/removetunnelservice", "quarvelin-vpn"}),
      qv::elevated_install_script("C:\\Program Files\\WireGuard\\wireguard.exe",
                                  "C:\\ProgramData\\quarvelin-vpn\\quarvelin-vpn.conf"),
      "", " ", "\\", "\\\\", "\"", "\"\"", "a\\\\\"b\\", "tail\\\\", "x\"y z\"\\", "\t\\\"\t",
  };
  const std::string line = qv::windows_command_line("powershell", args);
  const std::vector<std::string> split = qv_test::split_windows_args(line);
  ASSERT_FALSE(split.empty());
  EXPECT_EQ(split.front(), "powershell");
  EXPECT_EQ(std::vector<std::string>(split.begin() + 1, split.end()), args);
}

TEST(WindowsCommandLine, ScriptTravelsAsOneQuotedArgument) {
  const std::string script =
      qv::elevated_run_script("C:\\Program Files\\WireGuard\\wireguard.exe", {"/removetunnelservice", "quarvelin-vpn"});
  // Pins the whole line. The script is wrapped in double quotes as a single argument, and its
  // single quotes pass through untouched.
  EXPECT_EQ(qv::windows_command_line("powershell", qv::powershell_args(script)),
            "powershell -NoProfile -NonInteractive -Command "
            "\"$p = Start-Process -FilePath 'C:\\Program Files\\WireGuard\\wireguard.exe' "
            "-ArgumentList '/removetunnelservice','quarvelin-vpn' "
            "-Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit $p.ExitCode\"");
}

}  // namespace
