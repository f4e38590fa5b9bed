/*
 * Each call starts a fresh sc process with the argument lists from contract.h; service_exists
 * returns false both when sc fails to start and when it exits nonzero.
 */
#include "tunnel/windows_service/service_control.h"

#include "tunnel/windows_service/contract.h"

namespace qv {

std::expected<ProcessResult, std::string> service_query() {
  return run_process(kServiceControlProgram, service_query_args());
}

std::expected<ProcessResult, std::string> service_stop() {
  return run_process(kServiceControlProgram, service_stop_args());
}

std::expected<ProcessResult, std::string> service_start() {
  return run_process(kServiceControlProgram, service_start_args());
}

bool service_exists() {
  auto query = service_query();
  return query && query->exit_code == 0;
}

}  // namespace qv
