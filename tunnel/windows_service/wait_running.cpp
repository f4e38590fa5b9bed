/*
 * Polls the tunnel service with sc until it reports RUNNING or the query budget is spent, keeping
 * the latest output.
 */
#include "tunnel/windows_service/wait_running.h"

#include <thread>

#include "platform/unicode_space.h"
#include "platform/utf8.h"
#include "tunnel/windows_service/service_control.h"

namespace qv {

RunningWait wait_running(unsigned seconds) {
  RunningWait wait;
  // Widened before multiplying so it cannot overflow; 10 seconds gives 50 queries with 200 ms
  // pauses; 0 seconds makes no query and returns not running.
  const unsigned long long budget = static_cast<unsigned long long>(seconds) * 5;
  for (unsigned long long made = 0; made < budget; ++made) {
    bool running = false;
    if (auto query = service_query(); !query) {
      wait.last = query.error();
    } else {
      wait.last = fold_unicode_space(utf8_lossy(query->out));
      running = query->exit_code == 0 && wait.last.find("RUNNING") != std::string::npos;
    }
    if (running) {
      wait.running = true;
      return wait;
    }
    std::this_thread::sleep_for(kServicePollInterval);
  }
  return wait;
}

}  // namespace qv
