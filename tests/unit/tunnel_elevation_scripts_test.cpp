#include <gtest/gtest.h>

#include "tunnel/windows_service/contract.h"
#include "tunnel/windows_service/elevation_scripts.h"

namespace {

constexpr const char* kProgram = "C:\\Program Files\\WireGuard\\wireguard.exe";

TEST(ElevationScripts, RemovalScript) {
  EXPECT_EQ(qv::elevated_run_script(kProgram, qv::remove_tunnel_args()),
            "$p = Start-Process -FilePath \"C:\\Program Files\\WireGuard\\wireguard.exe\" -ArgumentList "
            "\"/removetunnelservice\",\"quarvelin-vpn\" -Verb RunAs -WindowStyle Hidden -Wait -PassThru; "
            "exit $p.ExitCode");
}

TEST(ElevationScripts, ArgumentsAreDoubleQuotedWithQuotesDoubled) {
  struct Case {
    std::vector<std::string> args;
    std::string list;
  };
  const std::vector<Case> cases = {
      {{"a\"b"}, "\"a\"\"b\""},
      {{"\"\"", ""}, "\"\"\"\"\"\",\"\""},
      {{"it's", "a b", "x`y$z"}, "\"it's\",\"a b\",\"x`y$z\""},  // nothing but quotes is escaped
  };
  for (const Case& c : cases) {
    EXPECT_EQ(qv::elevated_run_script("w.exe", c.args),
              "$p = Start-Process -FilePath \"w.exe\" -ArgumentList " + c.list +
                  " -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit $p.ExitCode");
  }
}

TEST(ElevationScripts, InstallScript) {
  EXPECT_EQ(qv::elevated_install_script(kProgram, "C:\\ProgramData\\quarvelin-vpn\\quarvelin-vpn.conf"),
            "$p = Start-Process -FilePath \"cmd.exe\" -ArgumentList '/c','\"C:\\Program Files\\WireGuard\\"
            "wireguard.exe\" /installtunnelservice \"C:\\ProgramData\\quarvelin-vpn\\quarvelin-vpn.conf\" && "
            "sc.exe config WireGuardTunnel$quarvelin-vpn start= demand' -Verb RunAs -WindowStyle Hidden -Wait "
            "-PassThru; exit $p.ExitCode");
}

TEST(ElevationScripts, PowerShellCommandLineAndServiceRuns) {
  EXPECT_EQ(qv::powershell_args("S"), (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command", "S"}));
  EXPECT_EQ(qv::service_query_args(), (std::vector<std::string>{"query", "WireGuardTunnel$quarvelin-vpn"}));
  EXPECT_EQ(qv::service_stop_args(), (std::vector<std::string>{"stop", "WireGuardTunnel$quarvelin-vpn"}));
  EXPECT_EQ(qv::service_start_args(), (std::vector<std::string>{"start", "WireGuardTunnel$quarvelin-vpn"}));
}

}  // namespace
