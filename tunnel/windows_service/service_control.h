#pragma once
#include <expected>
#include <string>

#include "tunnel/process.h"

namespace qv {

// `sc query`, `sc stop` and `sc start` of the tunnel service.
std::expected<ProcessResult, std::string> service_query();
std::expected<ProcessResult, std::string> service_stop();
std::expected<ProcessResult, std::string> service_start();

// True when `sc` ran and exited with 0: the service is there (running or not).
bool service_exists();

}  // namespace qv
