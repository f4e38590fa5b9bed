// The worker pool behind every command call: no call waits behind a blocked
// one, every task runs exactly once, and wait_for_tasks leaves no thread
// behind yet lets the pool start again. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "app/task_runner.h"
#include "bounded_task_wait.h"

namespace qv {
namespace {

using namespace std::chrono_literals;
using test_support::kPoolBound;
using test_support::wait_for_tasks_within;

// A gate the blocked tasks wait on until the test opens it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;

  void wait() {
    std::unique_lock lock(mu);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [&] { return open; });
  }
  bool wait_for_waiters(int n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 30s, [&] { return waiting >= n; });
  }
  void release() {
    std::lock_guard lock(mu);
    open = true;
    cv.notify_all();
  }
};

int threads_of_this_process() {
  int n = 0;
  if (auto* dir = std::fopen("/proc/self/status", "r")) {
    char line[256];
    while (std::fgets(line, sizeof line, dir)) {
      if (std::sscanf(line, "Threads: %d", &n) == 1) break;
    }
    std::fclose(dir);
  }
  return n;
}

TEST(TaskRunner, ACallNeverWaitsBehindBlockedOnes) {
  // More blocked tasks than the pool keeps idle, and a burst after them: the
  // pool must grow, not queue.
  for (const int blocked : {1, 5, 40}) {
    Gate gate;
    for (int i = 0; i < blocked; ++i) ASSERT_TRUE(start_task([&] { gate.wait(); }));
    ASSERT_TRUE(gate.wait_for_waiters(blocked)) << blocked;

    std::mutex mu;
    std::condition_variable cv;
    int ran = 0;
    constexpr int kBurst = 10;
    for (int i = 0; i < kBurst; ++i) {
      ASSERT_TRUE(start_task([&] {
        std::lock_guard lock(mu);
        ++ran;
        cv.notify_all();
      }));
    }
    {
      std::unique_lock lock(mu);
      // Generous: this checks that they run while the others are still
      // blocked, not how fast.
      EXPECT_TRUE(cv.wait_for(lock, 30s, [&] { return ran == kBurst; })) << "with " << blocked << " blocked";
    }
    {
      std::lock_guard lock(gate.mu);
      EXPECT_FALSE(gate.open);
    }
    gate.release();
    ASSERT_TRUE(wait_for_tasks_within()) << "with " << blocked << " blocked";
  }
}

TEST(TaskRunner, EveryTaskRunsOnceAndWaitLeavesNoWorker) {
  // One task first: sanitizer runtimes start a thread of their own at the
  // process's first thread creation, and that one is not the pool's.
  ASSERT_TRUE(start_task([] {}));
  ASSERT_TRUE(wait_for_tasks_within());  // also whatever earlier tests left running
  const int before = threads_of_this_process();
  for (int round = 0; round < 3; ++round) {  // the pool starts again after each wait
    constexpr int kTasks = 2000;
    std::vector<std::atomic<int>> runs(kTasks);
    std::vector<std::thread> senders;
    for (int s = 0; s < 4; ++s) {
      senders.emplace_back([&, s] {
        for (int i = s; i < kTasks; i += 4) {
          EXPECT_TRUE(start_task([&runs, i] { runs[i].fetch_add(1); }));
        }
      });
    }
    for (auto& t : senders) t.join();
    ASSERT_TRUE(wait_for_tasks_within()) << "round " << round;
    for (int i = 0; i < kTasks; ++i) ASSERT_EQ(runs[i].load(), 1) << "task " << i << " in round " << round;
    EXPECT_EQ(threads_of_this_process(), before) << "round " << round;
  }
}

TEST(TaskRunner, WhatATaskCapturedIsGoneWhenItCountsAsDone) {
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  ASSERT_TRUE(start_task([held = std::move(token)] { EXPECT_EQ(*held, 7); }));
  ASSERT_TRUE(wait_for_tasks_within());
  EXPECT_TRUE(watch.expired());
}

TEST(TaskRunner, ATaskStartedWhileACaptureGoesRuns) {
  // A capture whose end starts another task, as a finished command's last
  // reference to something that schedules work may.
  struct StartsAnother {
    explicit StartsAnother(std::shared_ptr<std::promise<void>> s) : second(std::move(s)) {}
    ~StartsAnother() { start_task([s = second] { s->set_value(); }); }
    std::shared_ptr<std::promise<void>> second;
  };
  auto first = std::make_shared<std::promise<void>>();
  auto second = std::make_shared<std::promise<void>>();
  auto first_ran = first->get_future();
  auto second_ran = second->get_future();
  ASSERT_TRUE(start_task([first, held = std::make_shared<StartsAnother>(second)] { first->set_value(); }));
  ASSERT_EQ(first_ran.wait_for(kPoolBound), std::future_status::ready);
  ASSERT_EQ(second_ran.wait_for(kPoolBound), std::future_status::ready) << "the task the capture started";
  ASSERT_TRUE(wait_for_tasks_within());
}

TEST(TaskRunner, ACallToAnIdlePoolRunsAtOnce) {
  ASSERT_TRUE(wait_for_tasks_within());
  // Each call after the first finds the worker of the one before idle.
  for (int call = 0; call < 5; ++call) {
    auto ran = std::make_shared<std::promise<void>>();
    auto done = ran->get_future();
    ASSERT_TRUE(start_task([ran] { ran->set_value(); }));
    ASSERT_EQ(done.wait_for(kPoolBound), std::future_status::ready) << "call " << call;
    // Past the short while a worker looks for more work before it sleeps.
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(wait_for_tasks_within());
}

}  // namespace
}  // namespace qv
