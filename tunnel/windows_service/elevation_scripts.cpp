#include "tunnel/windows_service/elevation_scripts.h"

#include "tunnel/windows_service/contract.h"

namespace qv {
namespace {
constexpr std::string_view kElevatedTail = " -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit $p.ExitCode";
}

std::string powershell_quote(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
  return out;
}

std::string elevated_run_script(std::string_view program, const std::vector<std::string>& args) {
  std::string script = "$p = Start-Process -FilePath \"";
  script += program;
  script += "\" -ArgumentList ";
  // A comma-separated list is an array in PowerShell: each element travels as
  // its own argument, in order.
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) script += ',';
    script += powershell_quote(args[i]);
  }
  script += kElevatedTail;
  return script;
}

std::string elevated_install_script(std::string_view program, std::string_view conf_path) {
  std::string inner = "\"";
  inner += program;
  inner += "\" /installtunnelservice \"";
  inner += conf_path;
  inner += "\" && sc.exe config ";
  inner += kTunnelServiceName;
  inner += " start= demand";

  std::string script = "$p = Start-Process -FilePath \"cmd.exe\" -ArgumentList '/c','";
  script += inner;
  script += "'";
  script += kElevatedTail;
  return script;
}

std::vector<std::string> powershell_args(std::string script) {
  return {"-NoProfile", "-NonInteractive", "-Command", std::move(script)};
}

}  // namespace qv
