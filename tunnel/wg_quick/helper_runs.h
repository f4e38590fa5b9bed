#pragma once
#include <sys/types.h>

#include <expected>
#include <string>
#include <string_view>

#include "tunnel/process.h"
#include "tunnel/wg_quick/tunnel_health.h"

namespace qv {

// How the privileged helper is started: as it is when we already run as root,
// otherwise through pkexec, which asks polkit (and the user) first.
enum class HelperElevation { Auto, Pkexec, Direct };

// The helper program: the installed one, or when that is missing (a build
// tree), the one beside our own executable. The test driver may replace it
// and the elevation rule before any command runs.
std::string tunnel_helper_path();
void set_tunnel_helper_path(std::string path);
void set_helper_elevation(HelperElevation how);

// Whether the helper runs through pkexec under the current rule.
bool helper_through_pkexec();
// The rule itself, for a process whose effective user is `euid`: `Auto` runs
// the helper as it is for root and through pkexec for anyone else.
bool helper_through_pkexec(HelperElevation how, uid_t euid);

// Runs a privileged verb of the helper ("up" with the configuration as
// `input`, or "down") and gives the helper's result. The error is the text for
// the user when the helper could not be run at all: pkexec's refusals read
// "elevation declined or failed: …".
std::expected<ProcessResult, std::string> run_helper_privileged(std::string_view verb, std::string_view input = {});

// The tunnel as the helper's status sees it, asked without any privilege
// (a process per question: the link watcher answers without one). The error
// says why the helper could not answer.
std::expected<TunnelView, std::string> helper_status_view();

}  // namespace qv
