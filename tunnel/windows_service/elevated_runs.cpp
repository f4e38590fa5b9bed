/*
 * Launches elevated WireGuard runs by handing powershell a generated script. Both functions read
 * wireguard_program() at call time, so a path the test driver sets beforehand is used.
 */
#include "tunnel/windows_service/elevated_runs.h"

#include "tunnel/windows_service/contract.h"
#include "tunnel/windows_service/elevation_scripts.h"

namespace qv {

std::expected<ProcessResult, std::string> run_elevated(const std::vector<std::string>& args) {
  return run_process(kPowerShellProgram, powershell_args(elevated_run_script(wireguard_program(), args)));
}

std::expected<ProcessResult, std::string> install_tunnel_elevated(const std::string& conf_path) {
  return run_process(kPowerShellProgram,
                     powershell_args(elevated_install_script(wireguard_program(), conf_path)));
}

}  // namespace qv
