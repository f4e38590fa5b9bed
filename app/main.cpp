// Process entry. The command line alone decides which of the program's two
// lives this process leads: the uninstall clean-up (no window at all), or the
// window showing the page.
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "account/app_state.h"
#include "app/app_config.h"
#include "app/app_identity.h"
#include "app/shell/shell.h"
#include "app/uninstall_cleanup.h"
#include "platform/log.h"

#ifdef QV_TEST_HOOKS
#include <cstdlib>

#include "tunnel/wg_quick/helper_runs.h"
#include "tunnel/wg_quick/wg_quick_driver.h"
#endif

#ifndef QV_API_BASE
#error "QV_API_BASE must name the service base URL compiled into the page"
#endif

int main(int argc, char** argv) {
  // Exact, case-sensitive, anywhere in the list (the program path included),
  // any number of times; every other argument is ignored.
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == qv::kUninstallCleanupArg) return qv::run_uninstall_cleanup();
  }

  // The one state every command shares; it must outlive every command thread,
  // so it is never destroyed.
  static qv::AppState* const state = new qv::AppState();

#ifdef QV_TEST_HOOKS
  // The test build may run a stand-in tunnel helper, so the window's tunnel
  // paths can be driven without root.
  if (const char* helper = std::getenv("QV_TEST_TUNNEL_HELPER"); helper && *helper) {
    qv::set_tunnel_helper_path(helper);
    qv::set_tunnel_view_from_helper(true);  // it simulates the tunnel: no interface to watch
  }
#endif

  const auto config = qv::build_app_config(QV_API_BASE);
  if (!config) {
    qv::log_line("shell: the generated configuration failed during creation: " + config.error());
    std::fflush(stderr);
    _exit(101);
  }

  const int code = qv::run_shell(*state, *config);

  // The window is gone. Commands may still be running on their own threads (a
  // tunnel bring-up can take half a minute); none of them may hold the
  // process, and nothing of ours runs after the window closed.
  std::fflush(stderr);
  _exit(code);
}
