#include "app/task_runner.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace qv {
namespace {

using Clock = std::chrono::steady_clock;

// Workers kept waiting after a burst, and how long a surplus worker waits
// for more work before it ends. A few idle threads cost nothing noticeable;
// starting a thread per call costs a good part of a millisecond.
constexpr int kKeptWorkers = 4;
constexpr auto kSurplusIdle = std::chrono::seconds(30);
// A worker that just finished a call looks for the next one a little while
// before it sleeps: the page often sends calls in quick succession, and a
// wake-up from sleep costs more than the whole call.
constexpr auto kSpin = std::chrono::microseconds(50);

struct Pool {
  std::mutex mu;
  std::condition_variable work;      // a task was queued, or idle workers should end
  std::condition_variable all_done;  // no task queued or running; or a worker ended
  std::deque<std::function<void()>> queue;
  std::atomic<int> queued{0};  // queue.size(), readable without the lock while spinning
  int idle = 0;                // workers waiting on `work`
  int running = 0;             // tasks taken and not yet finished
  bool draining = false;       // wait_for_tasks wants every idle worker to end
  std::map<std::thread::id, std::thread> workers;
  std::vector<std::thread> ended;  // workers that returned, still to be joined
};

Pool& pool() {
  // Never destroyed: a worker may still be ending while static objects are.
  static Pool* const p = new Pool();
  return *p;
}

void join_all(std::vector<std::thread>& threads) {
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
  threads.clear();
}

// Spins briefly for a queued task without taking the lock.
bool task_soon(Pool& p) {
  const auto until = Clock::now() + kSpin;
  while (Clock::now() < until) {
    if (p.queued.load(std::memory_order_acquire) > 0) return true;
    std::this_thread::yield();
  }
  return false;
}

void worker_loop() {
  Pool& p = pool();
  std::unique_lock lock(p.mu);
  for (;;) {
    if (p.queue.empty()) {
      lock.unlock();
      task_soon(p);
      lock.lock();
    }
    while (p.queue.empty()) {
      if (p.draining) break;
      ++p.idle;
      const bool woken = p.work.wait_for(lock, kSurplusIdle, [&] { return !p.queue.empty() || p.draining; });
      --p.idle;
      if (!woken && static_cast<int>(p.workers.size()) > kKeptWorkers) break;
    }
    if (p.queue.empty()) break;  // draining, or a surplus worker that waited long enough

    std::function<void()> task = std::move(p.queue.front());
    p.queue.pop_front();
    p.queued.store(static_cast<int>(p.queue.size()), std::memory_order_release);
    ++p.running;
    lock.unlock();
    task();
    task = nullptr;  // whatever the body captured goes before the call counts as finished
    lock.lock();
    --p.running;
    if (p.running == 0 && p.queue.empty()) p.all_done.notify_all();
  }
  // Leaving: hand our own thread object over to be joined by someone else.
  auto self = p.workers.find(std::this_thread::get_id());
  if (self != p.workers.end()) {
    p.ended.push_back(std::move(self->second));
    p.workers.erase(self);
  }
  p.all_done.notify_all();
}

}  // namespace

bool start_task(std::function<void()> body) {
  Pool& p = pool();
  std::vector<std::thread> ended;
  {
    std::lock_guard lock(p.mu);
    ended.swap(p.ended);
    p.queue.push_back(std::move(body));
    p.queued.store(static_cast<int>(p.queue.size()), std::memory_order_release);
    // Every queued task needs a worker of its own that is free now; when all
    // are busy (a tunnel bring-up can block one for half a minute), one more
    // starts, so no call ever waits behind another.
    const int free_workers = static_cast<int>(p.workers.size()) - p.running;
    if (free_workers < static_cast<int>(p.queue.size())) {
      try {
        // Registered under the lock, before it can look itself up on leaving.
        std::thread t(worker_loop);
        const auto id = t.get_id();
        p.workers.emplace(id, std::move(t));
      } catch (const std::system_error&) {
        p.queue.pop_back();
        p.queued.store(static_cast<int>(p.queue.size()), std::memory_order_release);
        join_all(ended);
        return false;
      }
    } else {
      p.work.notify_one();
    }
  }
  join_all(ended);
  return true;
}

void wait_for_tasks() {
  Pool& p = pool();
  std::vector<std::thread> ended;
  {
    std::unique_lock lock(p.mu);
    p.all_done.wait(lock, [&] { return p.running == 0 && p.queue.empty(); });
    p.draining = true;
    p.work.notify_all();
    p.all_done.wait(lock, [&] { return p.workers.empty(); });
    p.draining = false;
    ended.swap(p.ended);
  }
  // Joined, not just finished: a thread's library state (TLS) is released
  // before the process goes on to exit.
  join_all(ended);
}

}  // namespace qv
