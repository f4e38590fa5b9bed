#pragma once
#include <functional>

namespace qv {

// Runs `body` on a thread of its own, so no call ever waits behind another
// (a tunnel bring-up can block its thread for half a minute). Gives false when
// no thread could be started; `body` has then not run.
bool start_task(std::function<void()> body);

// Blocks until every task started so far has finished and its thread ended.
void wait_for_tasks();

}  // namespace qv
