#pragma once
#include <functional>

namespace qv {

// Runs `body` on a worker thread that is free at once: an idle worker when
// there is one, otherwise a new one, so no call ever waits behind another (a
// tunnel bring-up can block its thread for half a minute). Workers stay for
// the next calls; a surplus beyond a few ends after a while idle. Gives false
// when no worker was free and none could be started; `body` has then not run.
bool start_task(std::function<void()> body);

// Blocks until every task started so far has finished, then ends every worker
// and joins its thread (a later start_task starts workers again).
void wait_for_tasks();

}  // namespace qv
