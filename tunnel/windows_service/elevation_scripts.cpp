/*
 * Builds the PowerShell text for elevated runs. Every piece of outside text goes through
 * powershell_quote. start_process wraps a program and an already-quoted argument list in a
 * Start-Process call that prompts, waits and exits with the child's code. elevated_run_script
 * quotes each argument twice over, while elevated_install_script hands cmd.exe one quoted command
 * string.
 */
#include "tunnel/windows_service/elevation_scripts.h"

#include <array>

#include "tunnel/windows_command_line.h"
#include "tunnel/windows_service/contract.h"

namespace qv {
namespace {

// -PassThru stores the process object in $p, so that after -Wait powershell's own exit code
// becomes the elevated program's.
constexpr std::string_view kElevatedTail = " -Verb RunAs -WindowStyle Hidden -Wait -PassThru; exit $p.ExitCode";

// ' and its typographic forms U+2018, U+2019, U+201A and U+201B (UTF-8 E2 80 98..9B).
size_t single_quote_at(std::string_view text, size_t i) {
  if (text[i] == '\'') return 1;
  // Returns the byte length of a quote starting at i, or 0 if none; the i + 2 bound keeps a
  // three-byte sequence cut off at the end from being read past.
  if (i + 2 < text.size() && static_cast<unsigned char>(text[i]) == 0xE2 &&
      static_cast<unsigned char>(text[i + 1]) == 0x80) {
    const auto third = static_cast<unsigned char>(text[i + 2]);
    if (third >= 0x98 && third <= 0x9B) return 3;
  }
  return 0;
}

std::string start_process(std::string_view program, std::string_view argument_list) {
  std::string script = "$p = Start-Process -FilePath ";
  script += powershell_quote(program);
  script += " -ArgumentList ";
  script += argument_list;
  script += kElevatedTail;
  return script;
}

}  // namespace

std::string powershell_quote(std::string_view text) {
  std::string out = "'";
  for (size_t i = 0; i < text.size();) {
    if (const size_t n = single_quote_at(text, i)) {
      out.append(text.substr(i, n));
      // Example: it's becomes 'it''s'; a typographic quote is likewise repeated byte for byte.
      out.append(text.substr(i, n));
      i += n;
    } else {
      out.push_back(text[i++]);
    }
  }
  out.push_back('\'');
  return out;
}

std::string elevated_run_script(std::string_view program, const std::vector<std::string>& args) {
  // A comma-separated list is an array in PowerShell; Start-Process puts its
  // elements on the command line one after the other.
  std::string list;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i > 0) list += ',';
    list += powershell_quote(quote_windows_arg(args[i]));
  }
  return start_process(program, list);
}

std::string install_command(std::string_view program, std::string_view conf_path) {
  std::string command = "\"";
  command += program;
  command += "\" /installtunnelservice \"";
  command += conf_path;
  // && runs the sc step only when the install exited with 0.
  command += "\" && sc.exe config ";
  command += kTunnelServiceName;
  command += " start= demand";
  return command;
}

std::string elevated_install_script(std::string_view program, std::string_view conf_path) {
  return start_process("cmd.exe", powershell_quote("/s /c \"" + install_command(program, conf_path) + "\""));
}

std::vector<std::string> powershell_args(std::string script) {
  return {"-NoProfile", "-NonInteractive", "-Command", std::move(script)};
}

}  // namespace qv
