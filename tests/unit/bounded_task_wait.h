// Waiting on the worker pool without hanging the test run: a pool that lost a
// wake-up never returns from wait_for_tasks (or only after a worker's long
// idle wait), and the test should fail on that by assertion, not run into the
// test runner's own time limit.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/task_runner.h"

namespace qv::test_support {

// What these tests wait for is trivial work: a task that sets a flag, waking
// idle workers and joining them. This is far more than that takes on a loaded
// machine, and well inside the 30 s an idle worker sleeps before it looks for
// work again on its own, so a wake-up that never came fails here.
inline constexpr std::chrono::seconds kPoolBound{10};

// Runs wait_for_tasks and gives whether it returned within `bound`. When it
// did not, its thread is left behind, stuck in the broken pool.
inline bool wait_for_tasks_within(std::chrono::seconds bound = kPoolBound) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread waiter([done] {
    wait_for_tasks();
    done->set_value();
  });
  if (finished.wait_for(bound) != std::future_status::ready) {
    waiter.detach();
    return false;
  }
  waiter.join();
  return true;
}

}  // namespace qv::test_support
