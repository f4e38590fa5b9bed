#pragma once
#include "account/app_state.h"
#include "app/app_config.h"

namespace qv {

// Runs the window life: creates the web view and the one window showing the
// embedded page, routes the page's calls to the command dispatcher with
// `state`, and returns when the window has been closed. Gives the exit code:
// 0 after the window closed, 101 when the shell could not start.
int run_shell(AppState& state, const AppConfig& config);

}  // namespace qv
