#include "app/shell/shell.h"

#include "platform/log.h"

namespace qv {

int run_shell(AppState&, const AppConfig&) {
  log_line("shell: error while running the application: the WebView2 window is not built into this program yet");
  return 101;
}

}  // namespace qv
